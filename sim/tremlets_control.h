/*
 * Test-control interface of the simulated probe library (libtremlets.so).
 *
 * The program itself only ever calls do_command(); these extra entry points let
 * tests and demonstrations choose a board, look at the command blocks the probe
 * received, read and set target memory behind the probe's back and switch
 * faults on and off. All functions are safe to call from any thread; they take
 * the same lock as do_command().
 *
 * Return convention: functions returning int give 0 on success and -1 on
 * failure; tremlets_control_last_error() then describes the failure.
 */
#ifndef TREMLETS_CONTROL_H
#define TREMLETS_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The probe entry point, as the real library exports it. */
void do_command(unsigned char *command, unsigned char *reply);

/* Text of the last control failure ("" when none). Valid until the next call. */
const char *tremlets_control_last_error(void);

/*
 * Throw away all simulator state (probe link, CPU, RAM, faults, log, pending
 * replies) and load a board: board_file names an INI board file; NULL means
 * "what TREMLETS_BOARD names, else the built-in demo board"; "" forces the
 * demo board. Flash contents are saved to, then reloaded from, the backing
 * files in the state folder.
 */
int tremlets_control_reset(const char *board_file);

/* Use another folder for the flash backing files (overrides TREMLETS_STATE). */
int tremlets_control_set_state_dir(const char *dir);

/* Name of the loaded board (the board file's [Board] Name, or "demo"). */
const char *tremlets_control_board_name(void);

/*
 * Put every flash chip of the board back to its factory state: all bytes FF,
 * or, when image_file is given, the raw binary image laid from the first flash
 * bank's base address (shorter images leave the rest erased). The backing
 * files are rewritten at once. Fails while another process has the board
 * state (connected to it: see README.md, Persistence).
 */
int tremlets_control_factory_reset(const char *image_file);

/* Write every changed flash backing file now (normally done on Disconnect). */
int tremlets_control_flush(void);

/*
 * Direct memory access on the bus of chain device `device` (0 for a single
 * target). Flash is read as its array contents whatever mode the chips are in,
 * and written by setting the cells directly (no command cycles, no timing).
 * Addresses that no RAM or flash covers fail.
 */
int tremlets_control_read_memory(unsigned device, uint64_t address, unsigned char *buffer, size_t count);
int tremlets_control_write_memory(unsigned device, uint64_t address, const unsigned char *data, size_t count);

/* CPU registers by the probe's register numbers. */
int tremlets_control_read_register(unsigned device, unsigned number, uint64_t *value);
int tremlets_control_write_register(unsigned device, unsigned number, uint64_t value);

/* Status mask the probe would report for the device now (bits as in byte 2 of a reply). */
int tremlets_control_status(unsigned device);

/*
 * Command log: every command block received by do_command, oldest first, cut
 * to the length its command code defines (the whole declared payload for the
 * variable-length commands; 2 bytes for an unknown code).
 * tremlets_control_log_entry copies at most `capacity` bytes of entry `index`
 * and returns the entry's full length (0 when there is no such entry).
 * tremlets_control_log_reply does the same for the reply as first written
 * (bytes 0..3 plus the data the command returned).
 */
size_t tremlets_control_log_count(void);
size_t tremlets_control_log_entry(size_t index, unsigned char *buffer, size_t capacity);
size_t tremlets_control_log_reply(size_t index, unsigned char *buffer, size_t capacity);
void tremlets_control_log_clear(void);

/*
 * Faults and options, with the keys and value syntax of a board file's
 * [Faults] and [Timing] sections (see sim/README.md), e.g.
 *   tremlets_control_set("PowerFailed", "1");
 *   tremlets_control_set("ErrorOn", "0x41:17:2");
 *   tremlets_control_set("TimeScale", "0");
 * An empty value switches the fault off. tremlets_control_clear_faults()
 * switches every fault off (options keep their values).
 */
int tremlets_control_set(const char *key, const char *value);
void tremlets_control_clear_faults(void);

/* Finish a reply that is being held pending now (PendingReplies, DisconnectPending). */
void tremlets_control_complete_pending(void);

/* Let a TargetSpecificCommand held by the HangTargetSpecific fault return (error 30). */
void tremlets_control_release_hang(void);

/* Simulated time in nanoseconds since the board was loaded; advance it by hand. */
uint64_t tremlets_control_now(void);
void tremlets_control_advance(uint64_t nanoseconds);

#ifdef __cplusplus
}
#endif

#endif /* TREMLETS_CONTROL_H */
