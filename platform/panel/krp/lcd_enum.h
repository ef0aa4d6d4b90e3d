// Enumerations shared by the panel and its plug-ins.
#pragma once

namespace LCD {
namespace Enum {

// Fixes the numbers for test patterns, interface tags, connectors and colour spaces. The enums are
// unscoped, so their values convert to integers implicitly and their names land in the enclosing
// namespace. Test patterns fall into runs starting at 0, 256 and 512, so shifting a value right by
// 8 gives its run: 515 gives 2.
enum TestPatternType {
    SolidBlack = 0,
    SolidRed = 1,
    SolidGreen = 2,
    SolidBlue = 3,
    SolidWhite = 4,
    StripeV = 5,
    StripeH = 6,
    Gird = 7,
    ChangeRed = 256,
    ChangeGreen = 257,
    ChangeBlue = 258,
    ChangeGrey01 = 259,
    ChangeRedV = 260,
    ChangeGreenV = 261,
    ChangeBlueV = 262,
    ChangeGreyV = 263,
    LineH = 512,
    LineV = 513,
    LineOverlappingLeft = 514,
    LineOverlappingRight = 515,
    LineGird = 516,
    LineOverlapping = 517,
};

namespace Interface {

enum ThumbTagName { ThumbTag0 = 0, ThumbTag1, ThumbTag2, ThumbTag3, ThumbTag4, ThumbTag5 };

enum DetailTagName {
    DetailTag0 = 0,
    DetailTag1,
    DetailTag2,
    DetailTag3,
    DetailTag4,
    DetailTag5,
    DetailTag6,
    DetailTag7,
    DetailTag8,
    DetailTag9,
    DetailTag10,
    DetailTag11,
    DetailTag12,
    DetailTag13,
};

// The values leave out 12, 15 and 16, so a range check alone does not prove a number valid.
enum ConnectorType {
    DVI = 2,
    DDVI = 3,
    HDMI13 = 4,
    HDMI14 = 5,
    HDMI20 = 6,
    DP11 = 7,
    DP12 = 8,
    SDI = 9,
    VGA = 10,
    CVBS = 11,
    SDI12G = 13,
    SDI6G = 14,
    DDP11 = 17,
};

enum InterfaceColorSpace {
    ColorSpace0 = 0,
    ColorSpace1 = 1,
    ColorSpace2 = 2,
    ColorSpace3 = 3,
    ColorSpaceNone = 255
};

}  // namespace Interface
}  // namespace Enum
}  // namespace LCD
