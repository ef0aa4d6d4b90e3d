// The two envelope enumerations: every value the link defines
// with its number, nothing beyond them, and the layout of the numbers:
// Socket_Tag = 0x30000 + area * 0x100 + n, Report_tag = 0x3A000 + area * 0x100 + n.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <map>
#include <set>
#include <string>

#include "dcs_public.pb.h"
#include "schema_table.h"

namespace {

using google::protobuf::EnumDescriptor;
using schema_test::EnumRow;

// The generated constants are usable at compile time.
static_assert(SOCKET_NULL == 0, "");
// A changed number stops the build here, before any test runs.
static_assert(SOCKET_DEVICE_HEARTBEAT == 0x30001, "");
static_assert(SOCKET_DEVICE_GET_TIME == 0x30010, "");
static_assert(SOCKET_INTERFACE_GET_CONNECTOR_INFO == 0x30101, "");
static_assert(SOCKET_UART_SEND == 0x30502, "");
static_assert(SOCKET_NET_DEVICE_CTRL == 0x30511, "");
static_assert(SOCKET_CENTRAL_CTRL_END == 0x30513, "");
// The names are used exactly as the schema spells them. This one has area 5 and n 0xDF, which puts
// it beyond SOCKET_CENTRAL_CTRL_END at 0x30513.
static_assert(SOCKER_PUSH_FLOW_SWTICH_PLATFORM == 0x305DF, "");
// The area part may be larger than one digit: 0x34039 - 0x30000 is 0x4039, so the area is 0x40 and
// n is 0x39.
static_assert(SOCKET_SENDER_END == 0x34039, "");
static_assert(SOCKET_UNKNOW == 0x37000, "");
static_assert(REPORT_NULL == 0, "");
static_assert(REPORT_DEVICE_CARD_ATTRIB == 0x3A001, "");
static_assert(REPORT_INTERFACE_CONNECTOR == 0x3A101, "");
static_assert(REPORT_UART_DATA == 0x3A300, "");
static_assert(REPORT_DEVICE_KEY_DATA == 0x3A307, "");
static_assert(REPORT_UNKNOW == 0x3A400, "");

// Compares in both directions. Each row must exist in the enumeration with the same number, and
// since rows may not repeat, equal counts then leave no room for a value that the table lacks.
void ExpectSameAsTable(const EnumDescriptor *e, const EnumRow *rows, int count) {
    ASSERT_NE(e, nullptr);
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].value);
        // A row listed twice would raise the count and could hide one missing from the table, so
        // duplicates are reported by themselves.
        EXPECT_TRUE(names.insert(rows[i].value).second) << "listed twice";
        const auto *v = e->FindValueByName(rows[i].value);
        // v is dereferenced on the next line. ASSERT returns from this helper, so rows after a
        // missing name are not compared.
        ASSERT_NE(v, nullptr) << "value missing";
        EXPECT_EQ(v->number(), rows[i].number);
    }
    EXPECT_EQ(e->value_count(), count) << "values beyond the defined ones";
    // the first value declared is the zero bound (proto3)
    EXPECT_EQ(e->value(0)->number(), 0);
}

// The length test comes first because the unsigned subtraction would wrap around for a string
// shorter than the tail.
bool EndsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SocketTag, EveryValueOfThePartAndNoOther) {
    ExpectSameAsTable(Socket_Tag_descriptor(), schema_test::kSocketTags, schema_test::kSocketTagCount);
}

TEST(ReportTag, EveryValueOfThePartAndNoOther) {
    ExpectSameAsTable(Report_tag_descriptor(), schema_test::kReportTags, schema_test::kReportTagCount);
}

TEST(SocketTag, AreaLayout) {
    // Areas 0 to 5 are contiguous and 0x40 stands apart. A new area has to be added here, with a
    // START and an END value in the enumeration.
    const std::set<int> areas = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x40};
    const EnumDescriptor *e = Socket_Tag_descriptor();
    // Filled by the first loop and read by the second. Two passes are needed because a command's
    // bounds are known for certain only after all values have been seen.
    std::map<int, int64_t> start_of_area, end_of_area;
    for (int i = 0; i < e->value_count(); ++i) {
        const std::string name = e->value(i)->name();
        const int64_t v = e->value(i)->number();
        SCOPED_TRACE(name);
        if (name == "SOCKET_NULL") {
            EXPECT_EQ(v, 0);
            continue;
        }
        if (name == "SOCKET_UNKNOW") {
            EXPECT_EQ(v, 0x37000);
            continue;
        }
        // Guards the split below: with a negative difference, C++ division and remainder would
        // give a negative area or n.
        ASSERT_GE(v, 0x30000);
        // For example, 0x30511 leaves 0x511, which gives area 5 and n 0x11.
        const int area = static_cast<int>((v - 0x30000) / 0x100);
        const int n = static_cast<int>((v - 0x30000) % 0x100);
        EXPECT_EQ(v, 0x30000 + area * 0x100 + n);
        EXPECT_TRUE(areas.count(area)) << "area " << area;
        EXPECT_LT(v, 0x37000) << "above SOCKET_UNKNOW";
        if (EndsWith(name, "START")) {
            EXPECT_EQ(n, 0);
            start_of_area[area] = v;
        }
        // The last matching name in declaration order sets the bound. The suffix test also matches
        // names such as SOCKET_UART_SEND, so the area's real END value has to be declared after
        // them.
        if (EndsWith(name, "END"))
            end_of_area[area] = v;
    }
    // Areas outside the set were reported above, so equal sizes mean that each expected area has
    // both bounds. Without them, operator[] in the next loop would insert 0 as a bound.
    EXPECT_EQ(start_of_area.size(), areas.size());
    EXPECT_EQ(end_of_area.size(), areas.size());

    // every command lies between its area's START and END, except the
    // central-control push-flow and recording block at n 0xD7 to 0xE1
    for (int i = 0; i < e->value_count(); ++i) {
        const std::string name = e->value(i)->name();
        const int64_t v = e->value(i)->number();
        if (name == "SOCKET_NULL" || name == "SOCKET_UNKNOW")
            continue;
        SCOPED_TRACE(name);
        const int area = static_cast<int>((v - 0x30000) / 0x100);
        const int n = static_cast<int>((v - 0x30000) % 0x100);
        // SOCKER_PUSH_FLOW_SWTICH_PLATFORM, with n 0xDF, takes this branch: it is within 0xE1 and
        // above the area's END.
        if (area == 0x05 && n >= 0xD7) {
            EXPECT_LE(n, 0xE1);
            EXPECT_GT(v, end_of_area[area]);
            continue;
        }
        EXPECT_GE(v, start_of_area[area]);
        EXPECT_LE(v, end_of_area[area]);
    }

    // values the lists do not give are unassigned
    EXPECT_FALSE(Socket_Tag_IsValid(0x3003E));
    // Just below the area's END at 0x30513. The next two numbers lie directly outside the separate
    // block, at n 0xD6 and 0xE2.
    EXPECT_FALSE(Socket_Tag_IsValid(0x30512));
    EXPECT_FALSE(Socket_Tag_IsValid(0x305D6));
    EXPECT_FALSE(Socket_Tag_IsValid(0x305E2));
    EXPECT_TRUE(Socket_Tag_IsValid(0x3003F));
}

TEST(ReportTag, AreaLayout) {
    const EnumDescriptor *e = Report_tag_descriptor();
    for (int i = 0; i < e->value_count(); ++i) {
        const std::string name = e->value(i)->name();
        const int64_t v = e->value(i)->number();
        SCOPED_TRACE(name);
        if (name == "REPORT_NULL") {
            EXPECT_EQ(v, 0);
            continue;
        }
        if (name == "REPORT_UNKNOW") {
            EXPECT_EQ(v, 0x3A400);
            continue;
        }
        // Together with the upper bound on the next line, this limits the area to 0 to 3, so the
        // switch covers each area that gets through.
        ASSERT_GE(v, 0x3A000);
        ASSERT_LT(v, 0x3A400) << "above REPORT_UNKNOW";
        const int area = static_cast<int>((v - 0x3A000) / 0x100);
        const int n = static_cast<int>((v - 0x3A000) % 0x100);
        EXPECT_EQ(v, 0x3A000 + area * 0x100 + n);
        switch (area) {
            case 0x0:  // device
            case 0x1:  // interface
                if (EndsWith(name, "START")) {
                    EXPECT_EQ(n, 0);
                }
                break;
            case 0x2:  // picture (n from 0x50) and layer (n from 0x78)
                EXPECT_GE(n, 0x50);
                // rfind with start position 0 can match only at the beginning, which makes it a
                // prefix test. Names without the prefix are held to the layer range.
                if (name.rfind("REPORT_PICTURE", 0) == 0) {
                    EXPECT_LT(n, 0x78);
                } else {
                    EXPECT_GE(n, 0x78);
                }
                break;
            case 0x3: {  // central control, media player, sender, source audio
                // Area 3 is shared by four groups, each with its own range of n.
                // REPORT_DEVICE_KEY_DATA at 0x3A307 has n 7, the last number of the first group.
                const bool central = n <= 0x07;
                const bool media = n >= 0x40 && n <= 0x42;
                const bool sender = n >= 0x80 && n <= 0x8A;
                const bool audio = n == 0xA4;
                EXPECT_TRUE(central || media || sender || audio) << "n " << n;
                break;
            }
            default:
                ADD_FAILURE() << "area " << area;
        }
    }
    // n 0x84 lies inside the sender range but is unassigned, which the range check above cannot
    // show. 0x3A308 is the first number after the central-control group.
    EXPECT_FALSE(Report_tag_IsValid(0x3A384));
    EXPECT_FALSE(Report_tag_IsValid(0x3A308));
    EXPECT_TRUE(Report_tag_IsValid(0x3A385));
}

TEST(Tags, NamesOfTheGeneratedApi) {
    // Code that looks tags up by name depends on these exact spellings, so they are checked as
    // strings as well as constants.
    EXPECT_EQ(Socket_Tag_Name(SOCKET_DEIVCE_SET_RETPORT), "SOCKET_DEIVCE_SET_RETPORT");
    EXPECT_EQ(Report_tag_Name(REPORT_DEVICE_ORDER_DATA), "REPORT_DEVICE_ORDER_DATA");
    Socket_Tag tag = SOCKET_NULL;
    ASSERT_TRUE(Socket_Tag_Parse("SOCKET_DEVICE_SET_TIME", &tag));
    EXPECT_EQ(tag, 0x3000F);
}

}  // namespace
