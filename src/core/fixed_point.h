// Numbers in JSON text, independent of the host's locale.
#pragma once

// Room for "%.4f" of any value the engine formats (entropies, 0 to 8), with
// margin.
inline constexpr int kFixed4Size = 32;

// Writes `value` as "%.4f" would in the C locale: a host that switched
// LC_NUMERIC to a comma locale must still get valid JSON.
void tq_format_fixed4(char (&dst)[kFixed4Size], double value);
