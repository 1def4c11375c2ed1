/* The engine's grammar of hex byte text, walked by the hosts to count its
 * bytes and to say where text breaks it; the engine stays the judge of what
 * it accepts. */
#ifndef TBHEX_HEX_GRAMMAR_H
#define TBHEX_HEX_GRAMMAR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Walks hex byte text as the engine's parser reads it (digit pairs, "??"
 * wildcards when `wildcards`, separators blank, tab, comma and colon). Returns
 * the number of bytes, or -1 with *bad_at set to the index of the first
 * character that breaks the grammar (the text's length when it holds no byte).
 */
int64_t hex_grammar_bytes(const char *text, int wildcards, size_t *bad_at);

/*
 * Says in `msg` (of `cap` bytes) what is wrong with text that
 * hex_grammar_bytes refused at `bad_at`: "WHAT: TEXT (TOKEN at position N:
 * WHY)", with a hint for the mistakes people make first ("0x7f" prefixes).
 */
void hex_grammar_explain(char *msg, size_t cap, const char *what, const char *text, size_t bad_at);

#ifdef __cplusplus
}
#endif

#endif
