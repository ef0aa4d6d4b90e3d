// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only driver: binds the five device names the board module declares
 * and prints each device's platform data byte for byte, following the
 * keypad's pointers to the blocks they link. With clash=1 it also registers
 * a "fan1".0 device of its own first, so the board module's fan fails to
 * register.
 */

#include <linux/kernel.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/platform_device.h>

static int clash;
module_param(clash, int, 0400);

static const struct platform_device_id pdata_dump_ids[] = {
	{ "quor,irsend", 20 },
	{ "quor,irsample", 56 },
	{ "quor,rtc", 8 },
	{ "fan1", 32 },
	{ "keypad", 0 },
	{ }
};

static struct platform_device *clash_device;

static void pdata_dump_block(struct device *dev, const char *label, const void *p, size_t len)
{
	if (!p) {
		pr_info("pdata_dump: %s %s null\n", dev_name(dev), label);
		return;
	}
	pr_info("pdata_dump: %s %s %*ph\n", dev_name(dev), label, (int)len, p);
}

static const void *pdata_pointer_at(const void *block, size_t offset)
{
	const void *p;

	memcpy(&p, (const u8 *)block + offset, sizeof(p));
	return p;
}

/* keypad: two pointers; each points to {count, pointer to entries}. */
static void pdata_dump_keypad(struct device *dev, const void *pdata)
{
	const void *base = pdata_pointer_at(pdata, 0);
	const void *knobs = pdata_pointer_at(pdata, sizeof(void *));

	pdata_dump_block(dev, "pdata", pdata, 2 * sizeof(void *));
	pdata_dump_block(dev, "base_keys", base, 32);
	if (base)
		pdata_dump_block(dev, "base_key_gpio", pdata_pointer_at(base, 8), 2 * 24);
	pdata_dump_block(dev, "knobs", knobs, 16);
	if (knobs)
		pdata_dump_block(dev, "knob_gpio", pdata_pointer_at(knobs, 8), 6);
}

static int pdata_dump_probe(struct platform_device *pdev)
{
	const struct platform_device_id *id = platform_get_device_id(pdev);
	const void *pdata = dev_get_platdata(&pdev->dev);

	if (pdev == clash_device) {
		pr_info("pdata_dump: probe %s (own)\n", dev_name(&pdev->dev));
		return 0;
	}
	pr_info("pdata_dump: probe %s\n", dev_name(&pdev->dev));
	if (id->driver_data == 0 && pdata)
		pdata_dump_keypad(&pdev->dev, pdata);
	else
		pdata_dump_block(&pdev->dev, "pdata", pdata, id->driver_data);
	return 0;
}

static int pdata_dump_remove(struct platform_device *pdev)
{
	pr_info("pdata_dump: remove %s\n", dev_name(&pdev->dev));
	return 0;
}

static struct platform_driver pdata_dump_driver = {
	.probe = pdata_dump_probe,
	.remove = pdata_dump_remove,
	.id_table = pdata_dump_ids,
	.driver = {
		.name = "pdata_dump",
	},
};

static int __init pdata_dump_init(void)
{
	if (clash) {
		clash_device = platform_device_register_simple("fan1", 0, NULL, 0);
		if (IS_ERR(clash_device)) {
			clash_device = NULL;
			return -ENODEV;
		}
	}
	return platform_driver_register(&pdata_dump_driver);
}

static void __exit pdata_dump_exit(void)
{
	platform_driver_unregister(&pdata_dump_driver);
	if (clash_device)
		platform_device_unregister(clash_device);
}

module_init(pdata_dump_init);
module_exit(pdata_dump_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("test-only dump of board platform data");
