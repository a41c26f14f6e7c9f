// The registry: a persistent key store under the system root shared by every process.
#pragma once

#include "winerror.h"
#include "wintypes.h"

// Fixed root handles built from integers with the top bit set; they are passed as `key` to the
// calls below without being opened first.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

// Value types, stored with each value by RegSetValueExW and reported through `type` by
// RegQueryValueExW and RegEnumValueW; the numbers skipped here (5, 6, 8 to 10) have no name in
// this header.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

// Access bits for `access`, of which the combined masks are sums: KEY_READ is 0x20000 plus
// KEY_NOTIFY, KEY_ENUMERATE_SUB_KEYS and KEY_QUERY_VALUE (0x10 + 0x08 + 0x01 = 0x19), and
// KEY_WRITE is 0x20000 plus KEY_CREATE_SUB_KEY and KEY_SET_VALUE (0x04 + 0x02 = 0x06).
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

// REG_OPTION_NON_VOLATILE goes in the options of RegCreateKeyExW; the other two are what it writes
// to *disposition, telling a fresh key from one that was already there.
#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_CREATED_NEW_KEY 0x1u
#define REG_OPENED_EXISTING_KEY 0x2u

// Every call returns its error code, ERROR_SUCCESS on success; each A call takes ANSI names where
// its W twin takes wide ones.
RKAPI LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY result);
RKAPI LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access, PHKEY result);
RKAPI LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR class_name, DWORD options,
                              REGSAM access, LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition);
RKAPI LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR class_name, DWORD options,
                              REGSAM access, LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition);
RKAPI LSTATUS RegCloseKey(HKEY key);
// `data_size` carries the buffer's size in bytes on entry and the value's size on return; with
// `data` null only the size is asked for, so a caller can size its buffer first.
RKAPI LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                               LPDWORD data_size);
RKAPI LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                               LPDWORD data_size);
RKAPI LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                             DWORD data_size);
RKAPI LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                             DWORD data_size);
RKAPI LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name);
RKAPI LSTATUS RegDeleteValueA(HKEY key, LPCSTR value_name);
// RegDeleteKeyW removes one key, while RegDeleteTreeW and SHDeleteKeyW remove the key together
// with every key below it.
RKAPI LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key);
RKAPI LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key);
RKAPI LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key);
RKAPI LSTATUS RegDeleteTreeA(HKEY key, LPCSTR sub_key);
RKAPI LSTATUS SHDeleteKeyA(HKEY key, LPCSTR sub_key);
RKAPI LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR sub_key);
// Enumeration goes by `index` counted from 0, one entry per call, until ERROR_NO_MORE_ITEMS;
// `name_size` is counted in characters.
RKAPI LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                            LPWSTR class_name, LPDWORD class_size, LPFILETIME last_write);
RKAPI LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                            LPSTR class_name, LPDWORD class_size, LPFILETIME last_write);
RKAPI LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                            LPBYTE data, LPDWORD data_size);
// Counts and longest lengths of the key's subkeys and values, for sizing the buffers of the
// enumeration calls before they run.
RKAPI LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR class_name, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                               LPDWORD max_sub_key_len, LPDWORD max_class_len, LPDWORD values,
                               LPDWORD max_value_name_len, LPDWORD max_value_len, LPDWORD security_descriptor,
                               LPFILETIME last_write);
RKAPI LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR class_name, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                               LPDWORD max_sub_key_len, LPDWORD max_class_len, LPDWORD values,
                               LPDWORD max_value_name_len, LPDWORD max_value_len, LPDWORD security_descriptor,
                               LPFILETIME last_write);
