// The module's identifiers against the table the stand-ins, the host and the
// doubles use (written apart from the module's): equal field by field.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "../../standins/common/product_ids.h"
#include "common/interface_ids.h"

namespace {
// The names of the fields in which two identifiers differ.
std::vector<std::string> DifferingFields(const GUID& a, const GUID& b) {
    std::vector<std::string> fields;
    if (a.Data1 != b.Data1) fields.push_back("Data1");
    if (a.Data2 != b.Data2) fields.push_back("Data2");
    if (a.Data3 != b.Data3) fields.push_back("Data3");
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) fields.push_back("Data4[" + std::to_string(i) + "]");
    }
    return fields;
}

std::string Joined(const std::vector<std::string>& fields) {
    std::string text;
    for (const std::string& field : fields) text += (text.empty() ? "" : ", ") + field;
    return text;
}

struct IdPair {
    const char* name;
    const GUID& module;
    const GUID& table;
};
const IdPair kPairs[] = {
    {"IID_IQorServiceEvent", IID_IQorServiceEvent, product::IID_IQorServiceEvent},
    {"IID_ISpeedup", IID_ISpeedup, product::IID_ISpeedup},
    {"IID_IMoxCheckerList", IID_IMoxCheckerList, product::IID_IMoxCheckerList},
    {"IID_IMoxLocalMD5Writer", IID_IMoxLocalMD5Writer, product::IID_IMoxLocalMD5Writer},
    {"IID_IMoxIpc", IID_IMoxIpc, product::IID_IMoxIpc},
};
}  // namespace

TEST_CASE("the module's interface identifiers equal the stand-ins' table, field by field") {
    for (const IdPair& pair : kPairs) {
        INFO(std::string(pair.name));
        CHECK(Joined(DifferingFields(pair.module, pair.table)) == "");
    }
}

// The comparison itself: a copy with any one field changed is reported as
// that field, and only that one.
TEST_CASE("a changed identifier is reported by the field that changed") {
    for (const IdPair& pair : kPairs) {
        const std::vector<std::string> names = {"Data1", "Data2", "Data3", "Data4[0]", "Data4[1]", "Data4[2]",
                                                "Data4[3]", "Data4[4]", "Data4[5]", "Data4[6]", "Data4[7]"};
        for (size_t field = 0; field < names.size(); ++field) {
            GUID changed = pair.table;
            if (field == 0) changed.Data1 ^= 0x80000000u;
            if (field == 1) changed.Data2 ^= 1;
            if (field == 2) changed.Data3 ^= 1;
            if (field >= 3) changed.Data4[field - 3] ^= 1;
            const std::string what = std::string(pair.name) + " with " + names[field] + " changed";
            INFO(what);
            CHECK(Joined(DifferingFields(pair.table, changed)) == names[field]);
        }
    }
}
