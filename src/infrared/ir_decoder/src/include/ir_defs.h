// Basic types of the infrared decoder and the records its callers hand in: remote
// categories, the air-conditioner state and the size of the caller's duration array.
#pragma once

#include <stdint.h>

typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int32_t BOOL;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Entries of the caller's duration array. The service always passes this many; every
// decode writes at most this many and produces nothing when a frame would not fit.
#define IR_USER_DATA_MAX 1024

// The enumerations have a fixed 32-bit base so that any value a caller stores is a valid
// value of the type; values outside the tables are refused by the decoder.
typedef enum : int32_t {
    REMOTE_CATEGORY_NONE = 0,
    REMOTE_CATEGORY_AC = 1,
    REMOTE_CATEGORY_TV = 2,
    REMOTE_CATEGORY_STB = 3,
    REMOTE_CATEGORY_NETBOX = 4,
    REMOTE_CATEGORY_IPTV = 5,
    REMOTE_CATEGORY_DVD = 6,
    REMOTE_CATEGORY_FAN = 7,
    REMOTE_CATEGORY_PROJECTOR = 8,
    REMOTE_CATEGORY_STEREO = 9,
    REMOTE_CATEGORY_LIGHT = 10,
    REMOTE_CATEGORY_BSTB = 11,
    REMOTE_CATEGORY_CLEANING_ROBOT = 12,
    REMOTE_CATEGORY_AREMOTE_CLEANER = 13,
    REMOTE_CATEGORY_DYSON = 14,
    REMOTE_CATEGORY_NEXT = 15,
    REMOTE_CATEGORY_MAX = 64,
} t_remote_category;

typedef enum : int32_t {
    SUB_CATEGORY_BINARY = 0,
    SUB_CATEGORY_QUATERNARY = 1,
    SUB_CATEGORY_HEXADECIMAL = 2,
    SUB_CATEGORY_NEXT = 3,
    SUB_CATEGORY_MAX = 4,
} t_remote_sub_category;

typedef enum : int32_t {
    AC_POWER_ON = 0,
    AC_POWER_OFF = 1,
    AC_POWER_MAX = 2,
} t_ac_power;

// Degrees Celsius minus 16.
typedef enum : int32_t {
    AC_TEMP_16 = 0,
    AC_TEMP_17,
    AC_TEMP_18,
    AC_TEMP_19,
    AC_TEMP_20,
    AC_TEMP_21,
    AC_TEMP_22,
    AC_TEMP_23,
    AC_TEMP_24,
    AC_TEMP_25,
    AC_TEMP_26,
    AC_TEMP_27,
    AC_TEMP_28,
    AC_TEMP_29,
    AC_TEMP_30,
    AC_TEMP_MAX,
} t_ac_temperature;

typedef enum : int32_t {
    AC_MODE_COOL = 0,
    AC_MODE_HEAT = 1,
    AC_MODE_AUTO = 2,
    AC_MODE_FAN = 3,
    AC_MODE_DRY = 4,
    AC_MODE_MAX = 5,
} t_ac_mode;

typedef enum : int32_t {
    AC_SWING_ON = 0,
    AC_SWING_OFF = 1,
    AC_SWING_MAX = 2,
} t_ac_swing;

typedef enum : int32_t {
    AC_WS_AUTO = 0,
    AC_WS_LOW = 1,
    AC_WS_MEDIUM = 2,
    AC_WS_HIGH = 3,
    AC_WS_MAX = 4,
} t_ac_wind_speed;

// The complete wanted state of an air conditioner; display, sleep and timer are carried
// for the callers and not read by the decoder.
typedef struct {
    t_ac_power ac_power;
    t_ac_temperature ac_temp;
    t_ac_mode ac_mode;
    t_ac_swing ac_wind_dir;
    t_ac_wind_speed ac_wind_speed;
    UINT8 ac_display;
    UINT8 ac_sleep;
    UINT8 ac_timer;
} t_remote_ac_status;
