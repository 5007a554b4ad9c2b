// Control functions of the GPIB driver library stand-in (tests only). The library exports the
// ib* functions and the status words like a driver; a test attaches devices at addresses.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Called with every block an instrument receives.
typedef void (*qor_simgpib_write_fn)(void* ctx, int pad, const unsigned char* data, long count);

// Attaches (fn non-null) or detaches a device at primary address `pad` (0..30).
void qor_simgpib_attach(int pad, qor_simgpib_write_fn fn, void* ctx);
// Queues one reply message (the last byte carries END).
void qor_simgpib_push_reply(int pad, const unsigned char* data, long count);
// Queues a reply that reaches the host no earlier than clock time `notBeforeMs` (a late reply).
void qor_simgpib_push_reply_at(int pad, const unsigned char* data, long count,
                               unsigned long long notBeforeMs);
// Drops every queued reply of `pad`.
void qor_simgpib_clear(int pad);
// Serial-poll status byte of `pad`.
void qor_simgpib_set_status_byte(int pad, int status);
// Makes ibrd report `extra` bytes more than it delivered (a faulty driver); reset clears it.
void qor_simgpib_set_count_excess(long extra);
// On (a test clock installed): a read runs out its ibtmo time on the process clock and waits for
// late replies; off (the default): a read with no reply due times out at once.
void qor_simgpib_set_clock_waits(int on);
// Removes all devices and descriptors (and switches clock waits off).
void qor_simgpib_reset(void);
// Last time-out code set with ibtmo on any descriptor, and the number of ibonl(ud, 0) calls.
int qor_simgpib_last_timeout(void);
int qor_simgpib_offline_calls(void);
// The time-out codes set with ibtmo since the reset, in order: their number and the i-th.
int qor_simgpib_timeout_count(void);
int qor_simgpib_timeout_at(int i);

#ifdef __cplusplus
}
#endif
