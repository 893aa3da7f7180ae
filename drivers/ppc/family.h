/* PowerPC register conventions: block index n is register rn (the entry code stores r0-r31 in
 * the block). r1 carries a job field (the range start), so the stack is set up below the block. */
#ifndef DRIVER_FAMILY_H
#define DRIVER_FAMILY_H

typedef unsigned int REG;

#define R_OP 7
/* program / erase */
#define R_UNIT 2
#define R_COUNT 3
#define R_PREAMBLE_COUNT 4
#define R_CHECKSUM 5
#define R_DATA_BUFFER 8
#define R_FLASH 9
#define R_PREAMBLE_TABLE 15
#define R_BUSY_MASK 14
/* scratch slots of program and erase jobs (the host writes 0 to r10 and r11) */
#define R_LANES 10
#define R_STATUS_LANES 11
#define COUNT_TO_UNITS(count, unit) (count)
#define PROGRAM_CHECKS_SUM(r) 1
/* checksum / blank check */
#define R_RANGE_START 1
#define R_RANGE_LENGTH 2
/* CRC-32 (8): the range as above; the bus width in bytes (read by images built for every width) */
#define R_CRC_UNIT 6
/* The read-only loader reads bytes (as its compare does): a word loop does not fit its code area. */
#define CRC_READS_BYTES 1
/* compare: r3 points at the data */
#define R_COMPARE_FLASH 1
#define R_COMPARE_LENGTH 2
#define R_COMPARE_SUM 5
#define COMPARE_BUFFER(r, w) ((r)[3])
#define COMPARE_CHECKS_SUM(r) 1
/* results: addresses as they are (the host takes nothing off) */
#define R_STATUS 5
#define R_VALUE 0
#define R_BLANK_ADDRESS 1
#define BLANK_ADDRESS_BIAS 0
#define R_FAIL_ADDRESS 1
#define FAIL_INTERRUPTED_BIAS 0
#define R_COMPARE_ADDRESS 1
#define COMPARE_ADDRESS_BIAS 0
#define R_EXPECTED 4
#define R_ACTUAL 0
/* The address a program or erase job works on lives in r13 (the small-data pointer, which this
 * code does not use; the entry code puts the host's value back). Keeping it in a register keeps
 * the program loop from writing the stack. */
#define TRACK_ADDRESS(a) __asm__ volatile("mr 13, %0" : : "r"(a))
#define TRACKED_ADDRESS() ({ unsigned int v_; __asm__ volatile("mr %0, 13" : "=r"(v_)); v_; })
/* alive markers */
#define R_MARK_D1 1
#define R_MARK_D2 2
#define R_MARK_A1 3
#define R_MARK_A2 4

#endif
