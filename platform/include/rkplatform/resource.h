// The form in which a library of the package holds its string resources: a table of
// identifier and text, exported under the name below, which LoadStringW reads.
#pragma once

#include "wintypes.h"

typedef struct _RK_STRING_RESOURCE {
    UINT id;            // identifier, unique in the table
    const WCHAR* text;  // NUL-terminated text
} RK_STRING_RESOURCE;

// A library exports both symbols with C linkage; the table need not be sorted.
#define RK_STRING_TABLE_SYMBOL "rk_string_table"
#define RK_STRING_COUNT_SYMBOL "rk_string_count"
