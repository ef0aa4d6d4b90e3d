#!/bin/busybox sh
# /init of the qemu test's initramfs: loads the board module with each
# board_id (and without one), prints what the kernel shows, and powers off.
# Every block of output starts with a line "@@<WHAT>" for qemu_test.py.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

devices() {
    echo "@@DEVICES"
    for d in /sys/bus/platform/devices/*; do
        n=${d##*/}
        case "$n" in
        quor,* | keypad.* | fan1.*)
            drv=-
            [ -e "$d/driver" ] && drv=$(basename "$(readlink "$d/driver")")
            echo "dev $n $drv"
            ;;
        esac
    done
}

klog() {
    echo "@@KLOG"
    dmesg -r -c
    echo "@@END"
}

param() {
    echo "@@PARAM"
    ls -ln /sys/module/brdplat/parameters/board_id
    cat /sys/module/brdplat/parameters/board_id
}

# run_case NAME [insmod arguments]
run_case() {
    name=$1
    shift
    echo "@@CASE $name"
    echo "@@STEP load"
    insmod /brdplat.ko "$@"
    echo "@@RC $?"
    devices
    param
    klog
    echo "@@STEP unload"
    rmmod brdplat
    echo "@@RC $?"
    devices
    klog
}

echo "@@BOOTED"
insmod /pdata_dump.ko
dmesg -c >/dev/null
run_case none
run_case board0 board_id=0
run_case board1 board_id=1
run_case board2 board_id=2

# The board's fan name is taken: its registration fails, the rest stays sound.
rmmod pdata_dump
insmod /pdata_dump.ko clash=1
dmesg -c >/dev/null
run_case clash board_id=0
echo "@@CASE clash_end"
echo "@@STEP cleanup"
rmmod pdata_dump
echo "@@RC $?"
devices
klog

echo "@@DONE"
poweroff -f
