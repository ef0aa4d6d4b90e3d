// PTZ conference camera driver (models 0xF00505 to 0xF0050A): VISCA
// commands 8x 01 <category> .. FF, x the camera's address. The camera's
// answers are never read: each command is queued without acknowledgement and
// its success is reported (0xF0604) as soon as it is queued.
//
// The enumerations are the values of a command's action item (item 0).
#pragma once

#include "order_driver.h"

typedef enum camera_zoom_action_e : int32_t {
    CAMERA_ZOOM_STOP = 0,
    CAMERA_ZOOM_TELE = 1,
    CAMERA_ZOOM_WIDE = 2,
    CAMERA_ZOOM_DIRECT = 3,
} camera_zoom_action_e;

typedef enum camera_focus_action_e : int32_t {
    CAMERA_FOCUS_STOP = 0,
    CAMERA_FOCUS_FAR = 1,
    CAMERA_FOCUS_NEAR = 2,
    CAMERA_FOCUS_DIRECT = 3,
    CAMERA_FOCUS_AUTO_FOCUS = 4,
    CAMERA_FOCUS_MANUAL_FOCUS = 5,
} camera_focus_action_e;

typedef enum camera_wb_action_e : int32_t {
    CAMERA_WB_AUTO = 0,
    CAMERA_WB_INDOORMODE = 1,
    CAMERA_WB_OUTDOORMODE = 2,
    CAMERA_WB_ONEPUSHMODE = 3,
    CAMERA_WB_MANUAL = 4,
    CAMERA_WB_ONEPUSHTRIGGER = 5,
} camera_wb_action_e;

// Red and blue gain, iris, gain, bright, sharpness, DRC (the limit: gain only).
typedef enum camera_gain_action_e : int32_t {
    CAMERA_RESET = 0,
    CAMERA_UP = 1,
    CAMERA_DOWN = 2,
    CAMERA_DIRECT = 3,
    CAMERA_GAIN_LIMIT = 4,
} camera_gain_action_e;

typedef enum camera_shutter_action_e : int32_t {
    CAMERA_SHUTTER_RESET = 0,
    CAMERA_SHUTTER_ADD = 1,
    CAMERA_SHUTTER_MINUS = 2,
    CAMERA_SHUTTER_DIRECT = 3,
} camera_shutter_action_e;

typedef enum camera_ae_action_e : int32_t {
    CAMERA_AE_AUTO = 0,
    CAMERA_AE_MANUAL = 1,
    CAMERA_AE_SHUTTER_PRIORITY = 2,
    CAMERA_AE_IRIS_PRIORITY = 3,
    CAMERA_AE_BRIGHT = 4,
    CAMERA_AE_CAM_SPOT_LIGHT = 5,
} camera_ae_action_e;

typedef enum camera_expcomp_action_e : int32_t {
    CAMERA_EXP_ON = 0,
    CAMERA_EXP_OFF = 1,
    CAMERA_EXP_RESET = 2,
    CAMERA_EXP_UP = 3,
    CAMERA_EXP_DOWN = 4,
    CAMERA_EXP_DIRECT = 5,
} camera_expcomp_action_e;

typedef enum camera_memory_action_e : int32_t {
    CAMERA_MEMORY_RESET = 0,
    CAMERA_MEMORY_SET = 1,
    CAMERA_MEMORY_RECALL = 2,
} camera_memory_action_e;

typedef enum camera_flip_action_e : int32_t {
    CAMERA_FLIP_OFF = 0,
    CAMERA_FLIP_H = 1,
    CAMERA_FLIP_V = 2,
    CAMERA_FLIP_HV = 3,
} camera_flip_action_e;

typedef enum camera_drive_action_e : int32_t {
    CAMERA_DRIVE_UP = 0,
    CAMERA_DRIVE_DOWN = 1,
    CAMERA_DRIVE_LEFT = 2,
    CAMERA_DRIVE_RIGHT = 3,
    CAMERA_DRIVE_UPLEFT = 4,
    CAMERA_DRIVE_UPRIGHT = 5,
    CAMERA_DRIVE_DOWNLEFT = 6,
    CAMERA_DRIVE_DOWNRIGHT = 7,
    CAMERA_DRIVE_STOP = 8,
    CAMERA_DRIVE_ABSOLUTEPOSITION = 9,
    CAMERA_DRIVE_RELATIVEPOSITION = 10,
    CAMERA_DRIVE_HOME = 11,
    CAMERA_DRIVE_RESET = 12,
} camera_drive_action_e;

// Autofocus and auto white balance sensitivity.
typedef enum camera_Sensitivity_action_e : int32_t {
    CAMERA_HIGH = 0,
    CAMERA_NORMAL = 1,
    CAMERA_LOW = 2,
} camera_Sensitivity_action_e;

typedef enum camera_zone_action_e : int32_t {
    CAMERA_TOP = 0,
    CAMERA_CENTER = 1,
    CAMERA_BOTTOM = 2,
} camera_zone_action_e;

typedef enum camera_dvi_action_e : int32_t {
    CAMERA_HDMI = 0,
    CAMERA_DVI = 1,
} camera_dvi_action_e;

// What the registry rows of the six camera models name: the command table
// and the send hook.
extern const driver_table_stru_t CONFERENCE_CAMERA_COMMANDS;
int32_t pack_send_data_func_conference_camera_module(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data,
                                                     uint32_t n_index);
