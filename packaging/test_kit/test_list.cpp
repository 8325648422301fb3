#include "test_list.h"

#include <windows.h>

#include <stdlib.h>

#include "common/unique_handles.h"

bool KitTest::HasLabel(const char* label) const {
    for (const std::string& l : labels)
        if (l == label) return true;
    return false;
}

namespace {
bool ReadWholeFile(const std::wstring& path, std::string* text) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) text->append(buffer, got);
    return true;
}

// One "key=value" line into the test; false for an unknown key.
bool TakeField(const std::string& key, const std::string& value, KitTest* test) {
    if (key == "folder") {
        test->folder = value;
    } else if (key == "program") {
        test->program = value;
    } else if (key == "arg") {
        test->args.push_back(value);
    } else if (key == "label") {
        test->labels.push_back(value);
    } else if (key == "env") {
        test->env.push_back(value);
    } else if (key == "timeout") {
        test->timeoutS = strtoul(value.c_str(), nullptr, 10);
    } else if (key == "skip_code") {
        test->skipCode = atoi(value.c_str());
    } else {
        return false;
    }
    return true;
}
}  // namespace

bool ReadTestList(const std::wstring& path, std::vector<KitTest>* tests, std::string* error) {
    std::string text;
    if (!ReadWholeFile(path, &text)) {
        *error = "cannot read the test list";
        return false;
    }
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[' && line.back() == ']') {
            tests->push_back(KitTest());
            tests->back().name = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t equals = line.find('=');
        if (tests->empty() || equals == std::string::npos ||
            !TakeField(line.substr(0, equals), line.substr(equals + 1), &tests->back())) {
            *error = "line " + std::to_string(number) + " of the test list: " + line;
            return false;
        }
    }
    for (const KitTest& t : *tests) {
        if (t.program.empty() || t.folder.empty()) {
            *error = "test " + t.name + " names no program or folder";
            return false;
        }
    }
    return true;
}
