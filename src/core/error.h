// The per-thread error channel: the message, its code and the errno behind it.
#pragma once

#include <cstddef>

inline constexpr std::size_t kErrorCapacity = 1024;

// Replaces the calling thread's message (printf rules, cut to 1023 characters)
// and sets its code, the one the message catalog gives the format; errno 0.
void tq_err(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The same for a failure of the system with errno `err`: the code is refined
// by it where it names a kind the host tells apart (a missing path, a refusal,
// a directory, a name too long, no memory).
void tq_err_sys(int err, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Puts back a message read before with tb_last_error, tb_last_error_code and
// tb_last_errno, after something in between cleared it.
void tq_err_put_back(const char *text, int code, int err);

// Empties the calling thread's message; code TB_OK, errno 0.
void tq_err_clear();

// The code the catalog gives messages of `format`, -1 for a format it lacks.
int tq_error_code_of(const char *format);
