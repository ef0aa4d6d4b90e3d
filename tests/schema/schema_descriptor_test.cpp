// Compares the generated descriptors with the hand-written tables of
// schema_table.cpp: files, where each type lives,
// every field's number, name and type, and every enumeration value.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <map>
#include <string>
#include <vector>

// Only dcs_public.pb.h is included on purpose: the other seven files must be
// in the generated pool all the same (every file registers itself).
#include "dcs_public.pb.h"
#include "schema_table.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using schema_test::kEnumCount;
using schema_test::kEnums;
using schema_test::kFieldCount;
using schema_test::kFields;
using schema_test::kTypeFileCount;
using schema_test::kTypeFiles;

// The pool owns its descriptors, so callers never free them. A lookup of an unknown name returns
// null, which is why the tests check each result before using it.
const DescriptorPool *Pool() {
    return DescriptorPool::generated_pool();
}

// Spells a field's type the way the table's type column is compared. A repeated field of message
// CardSection gives "repeated CardSection", a plain uint32 field gives "uint32". Messages and
// enumerations need their own cases because TypeName would return only the words "message" and
// "enum" for them.
std::string TypeText(const FieldDescriptor *f) {
    std::string t = f->is_repeated() ? "repeated " : "";
    switch (f->type()) {
        case FieldDescriptor::TYPE_MESSAGE:
            return t + f->message_type()->full_name();
        case FieldDescriptor::TYPE_ENUM:
            return t + f->enum_type()->full_name();
        default:
            return t + FieldDescriptor::TypeName(f->type());
    }
}

// One expected schema file; imports must be listed in the order of the import statements.
struct FileRow {
    const char *name;
    std::vector<std::string> imports;
};

// The schema files and their imports.
const FileRow kFiles[] = {
    {"dcs_public.proto", {}},
    {"dcs_central_ctrl.proto", {"dcs_public.proto"}},
    {"dcs_device.proto", {"dcs_public.proto"}},
    {"dcs_interface.proto", {"dcs_public.proto"}},
    {"dcs_control.proto", {"dcs_interface.proto", "dcs_public.proto"}},
    {"dcs_layer.proto", {"dcs_public.proto", "dcs_interface.proto"}},
    {"dcs_picture.proto", {"dcs_public.proto", "dcs_layer.proto"}},
    {"dcs_stream.proto", {}},
};

TEST(Files, AllEightRegisteredInTheGeneratedPool) {
    for (const auto &file_row : kFiles) {
        SCOPED_TRACE(file_row.name);
        const FileDescriptor *file = Pool()->FindFileByName(file_row.name);
        // ASSERT leaves the test at the first file not found, so later rows go unchecked in that
        // run.
        ASSERT_NE(file, nullptr) << "not registered";
    }
}

TEST(Files, Proto3NoPackageGoPackageAndImports) {
    for (const auto &file_row : kFiles) {
        SCOPED_TRACE(file_row.name);
        const FileDescriptor *file = Pool()->FindFileByName(file_row.name);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
        EXPECT_EQ(file->package(), "");
        EXPECT_EQ(file->options().go_package(), "../pbmodel");
        std::vector<std::string> imports;
        for (int i = 0; i < file->dependency_count(); ++i)
            imports.push_back(file->dependency(i)->name());
        // Vectors compare element by element, so order counts: dcs_control.proto lists
        // dcs_interface.proto before dcs_public.proto, and dcs_layer.proto the other way round.
        EXPECT_EQ(imports, file_row.imports);
    }
}

TEST(Files, EachTypeLivesInItsFile) {
    for (int i = 0; i < kTypeFileCount; ++i) {
        const auto &row = kTypeFiles[i];
        SCOPED_TRACE(row.type);
        const Descriptor *m = Pool()->FindMessageTypeByName(row.type);
        const EnumDescriptor *e = Pool()->FindEnumTypeByName(row.type);
        // A row does not say whether its type is a message or an enumeration, so both lookups are
        // made and one hit is enough. The file is then taken from whichever was found.
        ASSERT_TRUE(m != nullptr || e != nullptr) << "type missing";
        const FileDescriptor *file = m != nullptr ? m->file() : e->file();
        EXPECT_EQ(file->name(), row.file);
    }
}

// Checks each row in both directions, from name to number and from number to name. A wrong number
// does not stop the test, so the second lookup can report which field holds the expected number
// instead.
TEST(Fields, NumberNameAndTypeAsThePartsGiveThem) {
    for (int i = 0; i < kFieldCount; ++i) {
        const auto &row = kFields[i];
        SCOPED_TRACE(std::string(row.message) + "." + row.field);
        const Descriptor *m = Pool()->FindMessageTypeByName(row.message);
        ASSERT_NE(m, nullptr) << "message missing";
        const FieldDescriptor *by_name = m->FindFieldByName(row.field);
        ASSERT_NE(by_name, nullptr) << "field missing";
        EXPECT_EQ(by_name->number(), row.number);
        EXPECT_EQ(TypeText(by_name), row.type);
        const FieldDescriptor *by_number = m->FindFieldByNumber(row.number);
        ASSERT_NE(by_number, nullptr) << "no field with number " << row.number;
        EXPECT_EQ(by_number->name(), row.field);
        // plain proto3 fields: no oneof, never required
        EXPECT_EQ(by_name->containing_oneof(), nullptr);
        EXPECT_FALSE(by_name->is_required());
        // An optional field in proto3 is also placed in a synthetic oneof, so the containing_oneof
        // check above would catch it too.
        EXPECT_FALSE(by_name->has_optional_keyword());
    }
}

// Completes the previous test, which only proves that every row has a field. Equal counts prove
// the reverse: a message with three fields but two rows fails as 3 against 2. A duplicated row
// upsets the count as well.
TEST(Fields, NoFieldBeyondThoseThePartsGive) {
    std::map<std::string, int> rows;
    for (int i = 0; i < kFieldCount; ++i)
        rows[kFields[i].message]++;
    for (const auto &[name, count] : rows) {
        SCOPED_TRACE(name);
        const Descriptor *m = Pool()->FindMessageTypeByName(name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->field_count(), count);
        // Map fields are excluded by this too, since protobuf generates a nested entry type for
        // each of them.
        EXPECT_EQ(m->nested_type_count(), 0);
        EXPECT_EQ(m->enum_type_count(), 0);
    }
    // every message of the type table has its fields in the field table
    for (int i = 0; i < kTypeFileCount; ++i) {
        // Enumeration rows give null in this lookup and are passed over; the Enums test covers
        // them.
        if (Pool()->FindMessageTypeByName(kTypeFiles[i].type) != nullptr) {
            EXPECT_TRUE(rows.count(kTypeFiles[i].type)) << kTypeFiles[i].type << " has no field rows";
        }
    }
}

TEST(Enums, ValuesInDeclarationOrder) {
    std::map<std::string, std::vector<std::pair<std::string, int64_t>>> expected;
    // Keeps the enumerations in the order the table first names them, as the map would iterate by
    // sorted name. It also supplies each name once, however many value rows it has.
    std::vector<std::string> order;
    for (int i = 0; i < kEnumCount; ++i) {
        if (!expected.count(kEnums[i].enumeration))
            order.push_back(kEnums[i].enumeration);
        // Rows are appended in table order, so within one enumeration the table must follow the
        // declaration order of the schema.
        expected[kEnums[i].enumeration].push_back({kEnums[i].value, kEnums[i].number});
    }
    for (const auto &name : order) {
        SCOPED_TRACE(name);
        const EnumDescriptor *e = Pool()->FindEnumTypeByName(name);
        ASSERT_NE(e, nullptr) << "enumeration missing";
        std::vector<std::pair<std::string, int64_t>> actual;
        // value(i) counts by declaration position and not by number, which makes the comparison
        // below sensitive to reordered values.
        for (int i = 0; i < e->value_count(); ++i)
            actual.push_back({e->value(i)->name(), e->value(i)->number()});
        EXPECT_EQ(actual, expected[name]);
    }
    // every enumeration of the type table has its values in the enum table
    for (int i = 0; i < kTypeFileCount; ++i) {
        std::string type = kTypeFiles[i].type;
        // These two have no rows required here; without the skip, the check below would demand
        // them.
        if (type == "Socket_Tag" || type == "Report_tag")
            continue;  // schema_tags_test
        if (Pool()->FindEnumTypeByName(type) != nullptr) {
            EXPECT_TRUE(expected.count(type)) << type << " has no value rows";
        }
    }
}

TEST(Enums, InterfaceTypeEnumIsNotInNumericOrder) {
    const EnumDescriptor *e = Pool()->FindEnumTypeByName("InterfaceTypeEnum");
    ASSERT_NE(e, nullptr);
    // HDMI_2_1 (35) is declared before DP_1_1_SL (7)
    EXPECT_LT(e->FindValueByName("HDMI_2_1")->index(), e->FindValueByName("DP_1_1_SL")->index());
}

}  // namespace
