// Hand-written tables of the schema, written by hand,
// against which the tests compare the generated descriptors.
#pragma once

#include <cstdint>

namespace schema_test {

// Which file defines a message or an enumeration.
struct TypeFile {
    const char *type;
    const char *file;
};

// One field: message, field name, field number, type ("repeated " prefix for
// repeated fields; scalar type names as in the .proto language).
struct FieldRow {
    const char *message;
    const char *field;
    int number;
    const char *type;
};

// One enumeration value.
struct EnumRow {
    const char *enumeration;
    const char *value;
    int64_t number;
};

extern const TypeFile kTypeFiles[];
extern const int kTypeFileCount;
extern const FieldRow kFields[];
extern const int kFieldCount;
extern const EnumRow kEnums[];
extern const int kEnumCount;
extern const EnumRow kSocketTags[];
extern const int kSocketTagCount;
extern const EnumRow kReportTags[];
extern const int kReportTagCount;

}  // namespace schema_test
