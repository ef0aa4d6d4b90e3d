// Vocabulary that the panel's plug-ins share: key event names, test-pattern
// icons, interface tag and connector names, colour-space order, view-model names.
#pragma once

#include <QMap>
#include <QString>

#include "krp/lcd_enum.h"

namespace LCD {
namespace Constants {

// These texts are compared as plain strings, so spelling and upper case belong to the contract
// between plug-ins.
inline const QString GroupKeyPress = QStringLiteral("PRESS");
inline const QString GroupKeyRelease = QStringLiteral("RELEASE");
inline const QString GroupKeyTimeout = QStringLiteral("TIMEOUT");

// "stripe_v" gives "/share/themes/dark/images/icon_test_stripe_v.png". The name goes into the path
// unchanged, so it must match the image file's spelling exactly.
inline QString testPatternIcon(const char *p_name) {
    return QStringLiteral("/share/themes/dark/images/icon_test_") + QLatin1String(p_name) +
           QStringLiteral(".png");
}

// Being inline, the map is one object shared by all source files that include it. A pattern
// without an entry gives an empty path from value(), so a new enumerator needs its line here as
// well.
inline const QMap<LCD::Enum::TestPatternType, QString> g_mapIconPath = {
    {LCD::Enum::SolidBlack, testPatternIcon("solid_black")},
    {LCD::Enum::SolidRed, testPatternIcon("solid_red")},
    {LCD::Enum::SolidGreen, testPatternIcon("solid_green")},
    {LCD::Enum::SolidBlue, testPatternIcon("solid_blue")},
    {LCD::Enum::SolidWhite, testPatternIcon("solid_white")},
    {LCD::Enum::StripeV, testPatternIcon("stripe_v")},
    {LCD::Enum::StripeH, testPatternIcon("stripe_h")},
    {LCD::Enum::Gird, testPatternIcon("gird")},
    {LCD::Enum::ChangeRed, testPatternIcon("change_red")},
    {LCD::Enum::ChangeGreen, testPatternIcon("change_green")},
    {LCD::Enum::ChangeBlue, testPatternIcon("change_blue")},
    {LCD::Enum::ChangeGrey01, testPatternIcon("change_grey_01")},
    {LCD::Enum::ChangeRedV, testPatternIcon("change_red_v")},
    {LCD::Enum::ChangeGreenV, testPatternIcon("change_green_v")},
    {LCD::Enum::ChangeBlueV, testPatternIcon("change_blue_v")},
    {LCD::Enum::ChangeGreyV, testPatternIcon("change_grey_v")},
    {LCD::Enum::LineH, testPatternIcon("line_h")},
    {LCD::Enum::LineV, testPatternIcon("line_v")},
    {LCD::Enum::LineOverlappingLeft, testPatternIcon("line_overlapping_left")},
    {LCD::Enum::LineOverlappingRight, testPatternIcon("line_overlapping_right")},
    {LCD::Enum::LineGird, testPatternIcon("line_gird")},
    {LCD::Enum::LineOverlapping, testPatternIcon("line_overlapping")},
};

// Maps the enumerators 0 to Count - 1 to their own numbers; Count = 6 gives the keys 0 to 5. It
// assumes an enumeration numbered from 0 without gaps.
template <typename Enum, int Count>
QMap<Enum, int> identityMap() {
    QMap<Enum, int> map_out;
    for (int i = 0; i < Count; ++i) {
        map_out.insert(static_cast<Enum>(i), i);
    }
    return map_out;
}

// The counts 6 and 14 are written by hand and must follow the enumerations. A tag past the count
// has no entry, and value() then returns 0, which looks just like the first tag.
inline const QMap<LCD::Enum::Interface::ThumbTagName, int> g_mapThumbTagName =
    identityMap<LCD::Enum::Interface::ThumbTagName, 6>();
inline const QMap<LCD::Enum::Interface::DetailTagName, int> g_mapDetailTimingTagName =
    identityMap<LCD::Enum::Interface::DetailTagName, 14>();

// Display texts, which differ from the enumerator names where those cannot hold a dot or start
// with a digit: HDMI13 is "HDMI1.3" and SDI12G is "12G-SDI".
inline const QMap<LCD::Enum::Interface::ConnectorType, QString> g_mapConnectorTypeName = {
    {LCD::Enum::Interface::DVI, QStringLiteral("DVI")},
    {LCD::Enum::Interface::DDVI, QStringLiteral("DDVI")},
    {LCD::Enum::Interface::HDMI13, QStringLiteral("HDMI1.3")},
    {LCD::Enum::Interface::HDMI14, QStringLiteral("HDMI1.4")},
    {LCD::Enum::Interface::HDMI20, QStringLiteral("HDMI2.0")},
    {LCD::Enum::Interface::DP11, QStringLiteral("DP1.1")},
    {LCD::Enum::Interface::DP12, QStringLiteral("DP1.2")},
    {LCD::Enum::Interface::SDI, QStringLiteral("SDI")},
    {LCD::Enum::Interface::VGA, QStringLiteral("VGA")},
    {LCD::Enum::Interface::CVBS, QStringLiteral("CVBS")},
    {LCD::Enum::Interface::SDI12G, QStringLiteral("12G-SDI")},
    {LCD::Enum::Interface::SDI6G, QStringLiteral("6G-SDI")},
    {LCD::Enum::Interface::DDP11, QStringLiteral("DDP1.1")},
};

// Position to colour space, deliberately not a cast: position 0 is ColorSpace3 and position 3 is
// ColorSpace0. Only 0 to 3 and 255 have entries, so a caller has to deal with other positions
// itself.
inline const QMap<int, LCD::Enum::Interface::InterfaceColorSpace> g_mapOrderColorSpace = {
    {0, LCD::Enum::Interface::ColorSpace3},      {1, LCD::Enum::Interface::ColorSpace1},
    {2, LCD::Enum::Interface::ColorSpace2},      {3, LCD::Enum::Interface::ColorSpace0},
    {255, LCD::Enum::Interface::ColorSpaceNone},
};

// Names are all lower case; a lookup by string has to use exactly this form.
inline const QString OutputColorSpaceViewModel = QStringLiteral("outputcolorspaceviewmodel");
inline const QString OutputColorDepthViewModel = QStringLiteral("outputcolordepthviewmodel");
inline const QString InputColorSpaceViewModel = QStringLiteral("inputcolorspaceviewmodel");
inline const QString InputColorDepthViewModel = QStringLiteral("inputcolordepthviewmodel");

}  // namespace Constants
}  // namespace LCD
