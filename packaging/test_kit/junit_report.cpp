/*
 * Turns a list of test outcomes into one JUnit XML suite and writes it to a file. The whole text
 * is built in memory first, with the totals in the suite's opening tag, and then goes out in a
 * single write that replaces an existing file. Names, messages and output pass through the
 * escaping on their way in.
 */
#include "junit_report.h"

#include <windows.h>

#include <stdio.h>

#include "common/unique_handles.h"

namespace {
// Declared ISO-8859-1, so that any byte a program printed is a character;
// control characters XML does not allow become '?'.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        // Unsigned, because where char is signed a byte such as 0xE9 would be negative, count as
        // below 0x20 and become '?'.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                out += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f ? '?' : ch;
        }
    }
    return out;
}

std::string Seconds(double s) {
    char text[32];
    // Three decimals, so outcomes of 1.5 and 0.25 seconds give a suite time of "1.750".
    snprintf(text, sizeof(text), "%.3f", s);
    return text;
}

size_t Count(const std::vector<TestOutcome>& outcomes, TestOutcome::Kind kind) {
    size_t n = 0;
    for (const TestOutcome& o : outcomes)
        if (o.kind == kind) ++n;
    return n;
}
}  // namespace

bool WriteJUnitReport(const std::wstring& path, const std::string& suite, const std::string& platform,
                      const std::vector<TestOutcome>& outcomes) {
    double total = 0;
    for (const TestOutcome& o : outcomes) total += o.seconds;
    std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
    xml += "<testsuites>\r\n<testsuite name=\"" + Escaped(suite) + "\" tests=\"" + std::to_string(outcomes.size()) +
           "\" failures=\"" + std::to_string(Count(outcomes, TestOutcome::kFailed)) + "\" errors=\"0\" skipped=\"" +
           std::to_string(Count(outcomes, TestOutcome::kSkipped)) + "\" time=\"" + Seconds(total) + "\">\r\n";
    xml += "<properties><property name=\"platform\" value=\"" + Escaped(platform) + "\"/></properties>\r\n";
    for (const TestOutcome& o : outcomes) {
        xml += "<testcase classname=\"" + Escaped(suite) + "\" name=\"" + Escaped(o.name) + "\" time=\"" +
               Seconds(o.seconds) + "\">";
        // Only a failed or skipped outcome gets a child element with its message; for other kinds
        // the message is not written.
        if (o.kind == TestOutcome::kFailed) xml += "<failure message=\"" + Escaped(o.message) + "\"/>";
        if (o.kind == TestOutcome::kSkipped) xml += "<skipped message=\"" + Escaped(o.message) + "\"/>";
        if (!o.output.empty()) xml += "<system-out>" + Escaped(o.output) + "</system-out>";
        xml += "</testcase>\r\n";
    }
    xml += "</testsuite>\r\n</testsuites>\r\n";

    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    // A file that could not be opened stops the chain before the write, and a write of fewer bytes
    // than the text holds also returns false.
    return file && WriteFile(file.get(), xml.data(), static_cast<DWORD>(xml.size()), &written, nullptr) &&
           written == xml.size();
}
