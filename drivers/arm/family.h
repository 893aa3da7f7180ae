/* ARM register conventions: block index n is register rn (r13 carries the busy mask; the entry
 * code moves the stack elsewhere). */
#ifndef DRIVER_FAMILY_H
#define DRIVER_FAMILY_H

typedef unsigned int REG;

#define R_OP 7
/* program / erase */
#define R_UNIT 2
#define R_COUNT 3
#define R_PREAMBLE_COUNT 4
#define R_CHECKSUM 5
#define R_DATA_BUFFER 10
#define R_FLASH 11
#define R_PREAMBLE_TABLE 12
#define R_BUSY_MASK 13
/* scratch slots of program and erase jobs */
#define R_LANES 0
#define R_STATUS_LANES 1
#define COUNT_TO_UNITS(count, unit) (count)
#define PROGRAM_CHECKS_SUM(r) 1
/* checksum / blank check */
#define R_RANGE_START 11
#define R_RANGE_LENGTH 3
/* CRC-32 (8): the range as above; the bus width in bytes (read by images built for every width) */
#define R_CRC_UNIT 6
/* The CRC job's loop runs in ARM state: a table step is three ARM instructions against five in
 * Thumb, and each instruction costs a fetch from RAM. */
#define CRC_CODE __attribute__((target("arm")))
/* compare: the data lie in the work area's buffer */
#define R_COMPARE_FLASH 11
#define R_COMPARE_LENGTH 3
#define R_COMPARE_SUM 5
#define COMPARE_BUFFER(r, w) ((w) + DATA_BUFFER)
#define COMPARE_CHECKS_SUM(r) 1
/* results; the host takes one off the blank-check and compare addresses, and off the failing
 * address of a job that stopped for another reason than the flash */
#define R_STATUS 5
#define R_VALUE 0
#define R_BLANK_ADDRESS 11
#define BLANK_ADDRESS_BIAS 1
#define R_FAIL_ADDRESS 11
#define FAIL_INTERRUPTED_BIAS 1
/* While a program or erase job runs, r11 holds the address being worked on plus one, as the host
 * reads the failing address of an interrupted job (the job code never uses r11: -ffixed-r11). */
#define TRACK_ADDRESS(a) __asm__ volatile("mov r11, %0" : : "l"((a) + 1))
#define TRACKED_ADDRESS() ({ unsigned int v_; __asm__ volatile("mov %0, r11" : "=l"(v_)); v_ - 1; })
#define R_COMPARE_ADDRESS 11
#define COMPARE_ADDRESS_BIAS 1
#define R_EXPECTED 2
#define R_ACTUAL 1
/* alive markers */
#define R_MARK_D1 1
#define R_MARK_D2 2
#define R_MARK_A1 8
#define R_MARK_A2 9

#endif
