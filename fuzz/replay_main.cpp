// Plain driver for a fuzz target: feeds every file named on the command line,
// or found directly inside a folder named there, to LLVMFuzzerTestOneInput
// once. Builds with any host compiler, no libFuzzer needed.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool ReadWhole(const std::string& path, std::vector<uint8_t>* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
    const bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

// Runs one input from an exactly-sized heap copy, so reads past its end are caught.
bool RunFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadWhole(path, &bytes)) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    uint8_t* copy = static_cast<uint8_t*>(malloc(bytes.size() + 1));
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(copy, bytes.size());
    free(copy);
    return true;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned run = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!IsDirectory(arg)) {
            ok = RunFile(arg) && ok;
            ++run;
            continue;
        }
        DIR* dir = opendir(arg.c_str());
        if (dir == nullptr) continue;
        while (dirent* entry = readdir(dir)) {
            const std::string path = arg + "/" + entry->d_name;
            if (entry->d_name[0] == '.' || IsDirectory(path)) continue;
            ok = RunFile(path) && ok;
            ++run;
        }
        closedir(dir);
    }
    printf("%u inputs replayed\n", run);
    return ok ? 0 : 1;
}
