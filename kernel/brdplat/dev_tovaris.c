// SPDX-License-Identifier: GPL-2.0
/*
 * Board platform devices: declares the infrared send and sample channels,
 * the RTC, the keypad and the fan of the board for their drivers, which
 * bind by name. Which infrared send channels exist depends on the board
 * variant, given by the module parameter board_id.
 */

#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/platform_device.h>
#include <linux/types.h>

#ifdef __FILE_NAME__
// Where the compiler provides __FILE_NAME__ it is already the bare file name; otherwise
// kbasename() cuts the directories off __FILE__, so both branches log the same short name.
#define DEV_SRC_NAME __FILE_NAME__
#else
#define DEV_SRC_NAME kbasename(__FILE__)
#endif

// fmt is joined to the prefix by literal concatenation, so it must be a string literal, not a
// variable. The ## before __VA_ARGS__ drops the comma when a message has no arguments.
#define brd_info(fmt, ...) \
	printk(KERN_INFO "[INFO][%s][%s][%d]:" fmt, DEV_SRC_NAME, __func__, __LINE__, ##__VA_ARGS__)
#define brd_err(fmt, ...) \
	printk(KERN_ERR "[ERROR][%s][%s][%d]:" fmt, DEV_SRC_NAME, __func__, __LINE__, ##__VA_ARGS__)

// The default -1 matches no row of board_variants, so loading the module without the parameter
// registers no device. Mode 0400 makes the value readable by root but not writable through sysfs,
// so init and exit look up the same variant.
static int board_id = -1;
module_param(board_id, int, 0400);
MODULE_PARM_DESC(board_id, "board variant: 0 (three IR send channels) or 1 (nine)");

/* ---- platform data, laid out as the drivers read it ------------------- */

struct quor_irsend_platform_data {
	// Field order and widths are the contract here: channel sits at byte 2, period_ns at 4,
	// duty_ns at 8, and the padding brings an entry to 20 bytes.
	u16 reserved;
	u16 channel;
	u32 period_ns;		/* one carrier period */
	u32 duty_ns;		/* high part of the period */
	u8 pad[8];
};

// Fourteen 32-bit words, 56 bytes: channel at byte 4, sample_period at 20, buffer_size at 24. The
// wordN fields are named by their word index and hold the others in place; they stay zero in the
// data below.
struct quor_irsample_platform_data {
	u32 word0;
	u32 channel;
	u32 word2[3];
	u32 sample_period;
	u32 buffer_size;
	u32 word7[7];
};

// Four single bytes come first, so i2c_speed_hz falls on byte 4 without hidden padding.
struct quor_rtc_platform_data {
	u8 flags;
	u8 i2c_bus;
	u8 i2c_addr;
	u8 reserved;
	u32 i2c_speed_hz;
};

// Eight 32-bit words: the three leading ones put pwm_pin at byte 12 and pwm_period at byte 16.
struct quor_fan_platform_data {
	u32 word0[3];
	u32 pwm_pin;
	u32 pwm_period;
	u32 word5[3];
};

/* Key and knob entries hold 16-bit fields only: they are 2-byte aligned. */
struct quor_key_gpio {
	// An entry is 24 bytes, with flags in the last two (byte 22). A wider field here would change
	// the alignment and with it the stride of the key array.
	u16 pin;
	u16 code;
	u16 reserved[9];
	u16 flags;
};

struct quor_knob_gpio {
	u16 pin;
	u16 code_left;
	u16 code_right;
};

// Holds a pointer to the key array, not the keys themselves, so that array must live as long as
// the device.
struct quor_base_keys_gpio {
	u64 count;
	struct quor_key_gpio *keys;
	u8 reserved[16];
};

struct quor_knobs_gpio {
	u64 count;
	struct quor_knob_gpio *knobs;
};

struct quor_keypad_platform_data {
	struct quor_base_keys_gpio *base_keys;
	struct quor_knobs_gpio *knobs;
};

// 1,000,000,000 ns / 38,000 = 26,315.8, rounded to 26316; the duty value is exactly half of it, a
// 50 % carrier.
#define IRSEND_PERIOD_NS 26316	/* 38 kHz carrier */
#define IRSEND_DUTY_NS 13158

#define IRSEND_DATA(ch) { .channel = (ch), .period_ns = IRSEND_PERIOD_NS, .duty_ns = IRSEND_DUTY_NS }

// The index is the device id, not the channel: id 0 drives channel 15, id 3 drives channel 1. A
// variant takes entries from the front, so reordering them changes which channels the smaller
// variant gets.
static struct quor_irsend_platform_data gst_irsend_platform_data[] = {
	IRSEND_DATA(15), IRSEND_DATA(12), IRSEND_DATA(13),
	IRSEND_DATA(1), IRSEND_DATA(5), IRSEND_DATA(2),
	IRSEND_DATA(11), IRSEND_DATA(4), IRSEND_DATA(6),
};

static struct quor_irsample_platform_data gst_irsample_platform_data = {
	.channel = 18,
	.sample_period = 200,
	.buffer_size = 8192,
};

static struct quor_rtc_platform_data g_st_rtc_platform_data = {
	.i2c_bus = 3,
	.i2c_addr = 0x68,
	.i2c_speed_hz = 400000,
};

static struct quor_fan_platform_data quor_fan_platform_data = {
	.pwm_pin = 146,
	.pwm_period = 5000,
};

static struct quor_knob_gpio arr_knob_gpio[] = {
	{ .pin = 8192, .code_left = 105, .code_right = 106 },
};

static struct quor_key_gpio garr_base_key_gpio[] = {
	{ .pin = 1, .code = 109 },
	{ .pin = 2, .code = 88, .flags = 1 },
};

// The count comes from the array, so a key added to the table needs no second change.
static struct quor_base_keys_gpio gst_base_keys_gpio = {
	.count = ARRAY_SIZE(garr_base_key_gpio),
	.keys = garr_base_key_gpio,
};

static struct quor_knobs_gpio gst_knobs_gpio = {
	.count = ARRAY_SIZE(arr_knob_gpio),
	.knobs = arr_knob_gpio,
};

static struct quor_keypad_platform_data gst_keypad_platform_data = {
	.base_keys = &gst_base_keys_gpio,
	.knobs = &gst_knobs_gpio,
};

/* ---- release callbacks -------------------------------------------------- */

static void platform_device_irsend_release(struct device *dev)
{
	// The device records are static, so there is no memory to free; the callback has to exist
	// because the driver core warns about a device released without one.
	printk(KERN_DEFAULT "irsend device release succeed\n");
}

static void platform_device_irsample_release(struct device *dev)
{
	printk(KERN_DEFAULT "irsample device release succeed\n");
}

static void platform_device_rtc_release(struct device *dev)
{
	brd_info("platform_device_rtc_release");
}

static void platform_device_keypad_release(struct device *dev)
{
	printk(KERN_DEFAULT "keypad device release succeed\n");
}

static void platform_device_fan_release(struct device *dev)
{
	printk(KERN_DEFAULT "pwm fan device release succeed\n");
}

/* ---- device records ------------------------------------------------------ */

#define IRSEND_DEVICE(i) {						\
	.name = "quor,irsend",						\
	.id = (i),							\
	.dev = {							\
		.platform_data = &gst_irsend_platform_data[i],		\
		.release = platform_device_irsend_release,		\
	},								\
}

// One record for each entry of gst_irsend_platform_data, with id and data index equal; extend both
// tables together.
static struct platform_device gst_irsend_device[] = {
	IRSEND_DEVICE(0), IRSEND_DEVICE(1), IRSEND_DEVICE(2),
	IRSEND_DEVICE(3), IRSEND_DEVICE(4), IRSEND_DEVICE(5),
	IRSEND_DEVICE(6), IRSEND_DEVICE(7), IRSEND_DEVICE(8),
};

static struct platform_device gst_irsample_device = {
	.name = "quor,irsample",
	.id = 0,
	.dev = {
		.platform_data = &gst_irsample_platform_data,
		.release = platform_device_irsample_release,
	},
};

static struct platform_device g_st_rtc_device = {
	.name = "quor,rtc",
	.id = 0,
	.dev = {
		.platform_data = &g_st_rtc_platform_data,
		.release = platform_device_rtc_release,
	},
};

static struct platform_device gst_keypad_device = {
	.name = "keypad",
	.id = 0,
	.dev = {
		.platform_data = &gst_keypad_platform_data,
		.release = platform_device_keypad_release,
	},
};

static struct platform_device quor_fan_device = {
	.name = "fan1",
	.id = 0,
	.dev = {
		.platform_data = &quor_fan_platform_data,
		.release = platform_device_fan_release,
	},
};

/* Registered after the IR send devices, in this order. */
static struct platform_device *const gst_common_devices[] = {
	&gst_irsample_device,
	&g_st_rtc_device,
	&gst_keypad_device,
	&quor_fan_device,
};

/* ---- board variants ------------------------------------------------------ */

struct board_variant {
	int board_id;
	const char *name;
	unsigned int irsend_count;	/* IR send devices, ids 0 .. count-1 */
};

// With the four common devices, variant 0 registers 3 + 4 = 7 devices and variant 1 registers 9 +
// 4 = 13.
static const struct board_variant board_variants[] = {
	{ 0, "a0", 3 },
	{ 1, "b0", ARRAY_SIZE(gst_irsend_device) },
};

// Sized for the largest possible variant, so the flags below can be indexed by registration
// position for either board.
#define BOARD_DEVICES_MAX (ARRAY_SIZE(gst_irsend_device) + ARRAY_SIZE(gst_common_devices))

/*
 * Devices whose registration succeeded: a device the driver core refused
 * must not be unregistered on exit.
 */
static bool board_registered[BOARD_DEVICES_MAX];

// Returns NULL for an id without a row; both callers check for that before they use the result.
static const struct board_variant *board_variant_find(int id)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(board_variants); i++)
		if (board_variants[i].board_id == id)
			return &board_variants[i];
	return NULL;
}

static unsigned int board_device_count(const struct board_variant *variant)
{
	return variant->irsend_count + ARRAY_SIZE(gst_common_devices);
}

/* The variant's devices in registration order. */
static struct platform_device *board_device(const struct board_variant *variant, unsigned int i)
{
	// The index must stay below board_device_count(), as nothing checks it here. For variant 0, i
	// = 2 is the last IR send device, i = 3 gives gst_common_devices[0], the sampler, and i = 6
	// gives the fan.
	if (i < variant->irsend_count)
		return &gst_irsend_device[i];
	return gst_common_devices[i - variant->irsend_count];
}

static int __init iot_device_init(void)
{
	const struct board_variant *variant = board_variant_find(board_id);
	unsigned int i;

	// An unknown board is logged but is not a load error: the module stays loaded without devices.
	if (!variant) {
		brd_err("board_id %d is invalid\n", board_id);
		return 0;
	}
	brd_info("iot_device_init %s\n", variant->name);
	// One failed registration does not stop the others; the result is kept under the same index
	// that exit uses.
	for (i = 0; i < board_device_count(variant); i++)
		board_registered[i] = platform_device_register(board_device(variant, i)) == 0;
	return 0;
}

static void __exit iot_device_exit(void)
{
	const struct board_variant *variant = board_variant_find(board_id);
	unsigned int i;

	if (!variant) {
		brd_err("board_id %d is invalid\n", board_id);
		return;
	}
	brd_info("iot_device_exit %s\n", variant->name);
	// Walks the same positions as init. The records lie in the module's own memory, so they have
	// to leave the driver core before the module is unloaded.
	for (i = 0; i < board_device_count(variant); i++)
		if (board_registered[i])
			platform_device_unregister(board_device(variant, i));
}

module_init(iot_device_init);
module_exit(iot_device_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Board platform devices: IR send and sample, RTC, keypad, fan");
