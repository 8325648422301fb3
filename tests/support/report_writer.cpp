/*
 * Gathers key=value lines in memory and writes them as one text beside the running program. The
 * adders turn their value into text and end in Add, which only appends to text_; Save alone
 * touches the disk.
 */
#include "report_writer.h"

#include <stdio.h>

#include "test_support.h"

namespace testing_support {

// The text is still empty here, so a child that dies before its next Save leaves no keys, not
// those of an earlier run.
ReportWriter::ReportWriter(const wchar_t* file_name) : path_(ExeDir() + L"\\" + file_name) { Save(); }

ReportWriter::~ReportWriter() { Save(); }

void ReportWriter::Put(const std::string& key, long long value) { Add(key, std::to_string(value)); }

void ReportWriter::Hex(const std::string& key, HRESULT value) {
    char text[16];
    // The cast avoids a sign: E_NOINTERFACE gives 80004002 and S_OK gives 00000000.
    sprintf(text, "%08lx", static_cast<unsigned long>(value));
    Add(key, text);
}

void ReportWriter::Ms(const std::string& key, double value) {
    char text[64];
    _snprintf(text, sizeof(text) - 1, "%.3f", value);
    // _snprintf adds no terminator when the text is cut off at its limit.
    text[sizeof(text) - 1] = '\0';
    Add(key, text);
}

void ReportWriter::Text(const std::string& key, const std::string& value) { Add(key, value); }

void ReportWriter::Text(const std::string& key, const std::wstring& value) { Add(key, Narrow(value)); }

void ReportWriter::Save() { WriteBytes(path_, text_); }

void ReportWriter::Add(const std::string& key, const std::string& value) { text_ += key + "=" + value + "\n"; }

}  // namespace testing_support
