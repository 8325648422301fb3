#pragma once
// A child program's report: one key=value per line in a file beside the
// program ("report.txt" unless named). The file is emptied at construction;
// the lines are kept in memory and written whole by Save and at destruction,
// so that the file's handle is open only while it is written and never among
// the handles a child counts.
#include <windows.h>

#include <string>

namespace testing_support {

class ReportWriter {
public:
    explicit ReportWriter(const wchar_t* file_name = L"report.txt");
    ~ReportWriter();
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    void Put(const std::string& key, long long value);               // decimal
    void Hex(const std::string& key, HRESULT value);                 // eight hex digits
    void Ms(const std::string& key, double value);                   // three decimals
    void Text(const std::string& key, const std::string& value);
    void Text(const std::string& key, const std::wstring& value);    // as UTF-8
    void Save();  // the file holds every line so far

private:
    void Add(const std::string& key, const std::string& value);

    std::wstring path_;
    std::string text_;
};

}  // namespace testing_support
