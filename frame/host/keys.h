// Host key codes and the key-state array.
//
// A buffered key event carries one code; the key-state array beside it holds
// one byte per code, with bit 7 set while that key is held.
#pragma once

#include "frame/host/types.h"

// Gives each named key a fixed number that serves two purposes: it is the code delivered by a
// buffered key event, and it is the index of that key's byte in the key-state array. The vessels'
// consumeKey methods compare an event's code with these constants, while KEYDOWN uses the same
// constant to look up whether a key is held at that moment. The name table at the end pairs each
// constant with its text in the same order. The highest code is 0xD3, so each named key indexes
// inside the 256-byte array.
inline constexpr DWORD OAPI_KEY_ESCAPE = 0x01;
// The digit row runs without gaps from 1 to 9, so the code is the digit plus one: key 6 is 0x07.
// This makes key minus OAPI_KEY_1 a zero-based index for a run such as 1 to 6.
inline constexpr DWORD OAPI_KEY_1 = 0x02;
inline constexpr DWORD OAPI_KEY_2 = 0x03;
inline constexpr DWORD OAPI_KEY_3 = 0x04;
inline constexpr DWORD OAPI_KEY_4 = 0x05;
inline constexpr DWORD OAPI_KEY_5 = 0x06;
inline constexpr DWORD OAPI_KEY_6 = 0x07;
inline constexpr DWORD OAPI_KEY_7 = 0x08;
inline constexpr DWORD OAPI_KEY_8 = 0x09;
inline constexpr DWORD OAPI_KEY_9 = 0x0A;
// Zero follows 9 rather than preceding 1, so the digit-plus-one rule fails here: it would give
// 0x01, which is ESCAPE.
inline constexpr DWORD OAPI_KEY_0 = 0x0B;
inline constexpr DWORD OAPI_KEY_MINUS = 0x0C;
inline constexpr DWORD OAPI_KEY_EQUALS = 0x0D;
inline constexpr DWORD OAPI_KEY_BACK = 0x0E;
inline constexpr DWORD OAPI_KEY_TAB = 0x0F;
// Letters are numbered along the keyboard rows, not alphabetically, so a code can't be computed
// from a character: Q is 0x10, but R is 0x13 and A is 0x1E.
inline constexpr DWORD OAPI_KEY_Q = 0x10;
inline constexpr DWORD OAPI_KEY_W = 0x11;
inline constexpr DWORD OAPI_KEY_E = 0x12;
inline constexpr DWORD OAPI_KEY_R = 0x13;
inline constexpr DWORD OAPI_KEY_T = 0x14;
inline constexpr DWORD OAPI_KEY_Y = 0x15;
inline constexpr DWORD OAPI_KEY_U = 0x16;
inline constexpr DWORD OAPI_KEY_I = 0x17;
inline constexpr DWORD OAPI_KEY_O = 0x18;
inline constexpr DWORD OAPI_KEY_P = 0x19;
inline constexpr DWORD OAPI_KEY_LBRACKET = 0x1A;
inline constexpr DWORD OAPI_KEY_RBRACKET = 0x1B;
// Distinct from OAPI_KEY_NUMPADENTER (0x9C); code that should accept either key has to test both.
inline constexpr DWORD OAPI_KEY_RETURN = 0x1C;
inline constexpr DWORD OAPI_KEY_LCONTROL = 0x1D;
inline constexpr DWORD OAPI_KEY_A = 0x1E;
inline constexpr DWORD OAPI_KEY_S = 0x1F;
inline constexpr DWORD OAPI_KEY_D = 0x20;
inline constexpr DWORD OAPI_KEY_F = 0x21;
inline constexpr DWORD OAPI_KEY_G = 0x22;
inline constexpr DWORD OAPI_KEY_H = 0x23;
inline constexpr DWORD OAPI_KEY_J = 0x24;
// The domes act on this code and the beacon on the next one, 0x26.
inline constexpr DWORD OAPI_KEY_K = 0x25;
inline constexpr DWORD OAPI_KEY_L = 0x26;
inline constexpr DWORD OAPI_KEY_SEMICOLON = 0x27;
inline constexpr DWORD OAPI_KEY_APOSTROPHE = 0x28;
inline constexpr DWORD OAPI_KEY_GRAVE = 0x29;
inline constexpr DWORD OAPI_KEY_LSHIFT = 0x2A;
inline constexpr DWORD OAPI_KEY_BACKSLASH = 0x2B;
inline constexpr DWORD OAPI_KEY_Z = 0x2C;
inline constexpr DWORD OAPI_KEY_X = 0x2D;
inline constexpr DWORD OAPI_KEY_C = 0x2E;
inline constexpr DWORD OAPI_KEY_V = 0x2F;
inline constexpr DWORD OAPI_KEY_B = 0x30;
inline constexpr DWORD OAPI_KEY_N = 0x31;
inline constexpr DWORD OAPI_KEY_M = 0x32;
inline constexpr DWORD OAPI_KEY_COMMA = 0x33;
inline constexpr DWORD OAPI_KEY_PERIOD = 0x34;
inline constexpr DWORD OAPI_KEY_SLASH = 0x35;
inline constexpr DWORD OAPI_KEY_RSHIFT = 0x36;
inline constexpr DWORD OAPI_KEY_MULTIPLY = 0x37;
inline constexpr DWORD OAPI_KEY_LALT = 0x38;
inline constexpr DWORD OAPI_KEY_SPACE = 0x39;
inline constexpr DWORD OAPI_KEY_CAPITAL = 0x3A;
// F1 to F10 are contiguous, 0x3B to 0x44, but F11 doesn't follow: 0x45 is NUMLOCK.
inline constexpr DWORD OAPI_KEY_F1 = 0x3B;
inline constexpr DWORD OAPI_KEY_F2 = 0x3C;
inline constexpr DWORD OAPI_KEY_F3 = 0x3D;
inline constexpr DWORD OAPI_KEY_F4 = 0x3E;
inline constexpr DWORD OAPI_KEY_F5 = 0x3F;
inline constexpr DWORD OAPI_KEY_F6 = 0x40;
inline constexpr DWORD OAPI_KEY_F7 = 0x41;
inline constexpr DWORD OAPI_KEY_F8 = 0x42;
inline constexpr DWORD OAPI_KEY_F9 = 0x43;
inline constexpr DWORD OAPI_KEY_F10 = 0x44;
inline constexpr DWORD OAPI_KEY_NUMLOCK = 0x45;
inline constexpr DWORD OAPI_KEY_SCROLL = 0x46;
// Keypad digits go row by row from the top, with SUBTRACT and ADD between the rows. An offset
// therefore works only within a row: NUMPAD7 plus 2 is NUMPAD9, plus 3 is SUBTRACT.
inline constexpr DWORD OAPI_KEY_NUMPAD7 = 0x47;
inline constexpr DWORD OAPI_KEY_NUMPAD8 = 0x48;
inline constexpr DWORD OAPI_KEY_NUMPAD9 = 0x49;
inline constexpr DWORD OAPI_KEY_SUBTRACT = 0x4A;
inline constexpr DWORD OAPI_KEY_NUMPAD4 = 0x4B;
inline constexpr DWORD OAPI_KEY_NUMPAD5 = 0x4C;
inline constexpr DWORD OAPI_KEY_NUMPAD6 = 0x4D;
inline constexpr DWORD OAPI_KEY_ADD = 0x4E;
inline constexpr DWORD OAPI_KEY_NUMPAD1 = 0x4F;
inline constexpr DWORD OAPI_KEY_NUMPAD2 = 0x50;
inline constexpr DWORD OAPI_KEY_NUMPAD3 = 0x51;
inline constexpr DWORD OAPI_KEY_NUMPAD0 = 0x52;
inline constexpr DWORD OAPI_KEY_DECIMAL = 0x53;
// The unbroken run of codes ends at 0x53; 0x54 to 0x56 have no name here.
inline constexpr DWORD OAPI_KEY_F11 = 0x57;
inline constexpr DWORD OAPI_KEY_F12 = 0x58;
// From here on, each code is that of an earlier key plus 0x80: 0x9C is RETURN (0x1C) plus 0x80.
// This 0x80 is part of the index and has nothing to do with the held bit that KEYDOWN tests.
inline constexpr DWORD OAPI_KEY_NUMPADENTER = 0x9C;
inline constexpr DWORD OAPI_KEY_RCONTROL = 0x9D;
inline constexpr DWORD OAPI_KEY_DIVIDE = 0xB5;
inline constexpr DWORD OAPI_KEY_SYSRQ = 0xB7;
inline constexpr DWORD OAPI_KEY_RALT = 0xB8;
inline constexpr DWORD OAPI_KEY_PAUSE = 0xC5;
// The navigation keys mirror the keypad at plus 0x80: HOME is NUMPAD7 (0x47) plus 0x80. The unused
// 0xCA, 0xCC and 0xCE fall where SUBTRACT, NUMPAD5 and ADD would land.
inline constexpr DWORD OAPI_KEY_HOME = 0xC7;
inline constexpr DWORD OAPI_KEY_UP = 0xC8;
inline constexpr DWORD OAPI_KEY_PRIOR = 0xC9;
inline constexpr DWORD OAPI_KEY_LEFT = 0xCB;
inline constexpr DWORD OAPI_KEY_RIGHT = 0xCD;
inline constexpr DWORD OAPI_KEY_END = 0xCF;
inline constexpr DWORD OAPI_KEY_DOWN = 0xD0;
inline constexpr DWORD OAPI_KEY_NEXT = 0xD1;
inline constexpr DWORD OAPI_KEY_INSERT = 0xD2;
inline constexpr DWORD OAPI_KEY_DELETE = 0xD3;

// Size of the key-state array the host passes with every key event.
inline constexpr int OAPI_KEY_STATE_SIZE = 256;

// True while the key with this code is held in the key-state array.
inline constexpr bool KEYDOWN(const char* kstate, DWORD key) {
    // No bounds or null check is made: kstate must point to the full array and key must be below
    // 256. Only bit 7 counts, so a byte of 0x80 gives true and 0x7F gives false. The cast makes
    // the byte read as 128 rather than -128 where char is signed.
    return (static_cast<unsigned char>(kstate[key]) & 0x80u) != 0;
}

// Every named key code, for tools that read or print key names.
struct OapiKeyName {
    // The constant's name without its OAPI_KEY_ prefix. It points to a string literal, so it stays
    // valid for the whole run; compare the text, not the pointer.
    const char* name;
    // Unique within the table, so a search by code finds at most one name.
    DWORD code;
};
// Rows are in ascending code order, but the row index is not the code: ESCAPE, code 0x01, is row
// 0, and after DECIMAL the gaps widen the difference, with F11 (0x57, or 87) in row 83. Look a
// code up by searching, and allow for codes without a row. There is no terminating entry, so loops
// must take their end from the array's size. A new key constant needs its own row here, since
// nothing links the two lists.
inline constexpr OapiKeyName OAPI_KEY_NAMES[] = {
    {"ESCAPE", OAPI_KEY_ESCAPE},
    {"1", OAPI_KEY_1},
    {"2", OAPI_KEY_2},
    {"3", OAPI_KEY_3},
    {"4", OAPI_KEY_4},
    {"5", OAPI_KEY_5},
    {"6", OAPI_KEY_6},
    {"7", OAPI_KEY_7},
    {"8", OAPI_KEY_8},
    {"9", OAPI_KEY_9},
    {"0", OAPI_KEY_0},
    {"MINUS", OAPI_KEY_MINUS},
    {"EQUALS", OAPI_KEY_EQUALS},
    {"BACK", OAPI_KEY_BACK},
    {"TAB", OAPI_KEY_TAB},
    {"Q", OAPI_KEY_Q},
    {"W", OAPI_KEY_W},
    {"E", OAPI_KEY_E},
    {"R", OAPI_KEY_R},
    {"T", OAPI_KEY_T},
    {"Y", OAPI_KEY_Y},
    {"U", OAPI_KEY_U},
    {"I", OAPI_KEY_I},
    {"O", OAPI_KEY_O},
    {"P", OAPI_KEY_P},
    {"LBRACKET", OAPI_KEY_LBRACKET},
    {"RBRACKET", OAPI_KEY_RBRACKET},
    {"RETURN", OAPI_KEY_RETURN},
    {"LCONTROL", OAPI_KEY_LCONTROL},
    {"A", OAPI_KEY_A},
    {"S", OAPI_KEY_S},
    {"D", OAPI_KEY_D},
    {"F", OAPI_KEY_F},
    {"G", OAPI_KEY_G},
    {"H", OAPI_KEY_H},
    {"J", OAPI_KEY_J},
    {"K", OAPI_KEY_K},
    {"L", OAPI_KEY_L},
    {"SEMICOLON", OAPI_KEY_SEMICOLON},
    {"APOSTROPHE", OAPI_KEY_APOSTROPHE},
    {"GRAVE", OAPI_KEY_GRAVE},
    {"LSHIFT", OAPI_KEY_LSHIFT},
    {"BACKSLASH", OAPI_KEY_BACKSLASH},
    {"Z", OAPI_KEY_Z},
    {"X", OAPI_KEY_X},
    {"C", OAPI_KEY_C},
    {"V", OAPI_KEY_V},
    {"B", OAPI_KEY_B},
    {"N", OAPI_KEY_N},
    {"M", OAPI_KEY_M},
    {"COMMA", OAPI_KEY_COMMA},
    {"PERIOD", OAPI_KEY_PERIOD},
    {"SLASH", OAPI_KEY_SLASH},
    {"RSHIFT", OAPI_KEY_RSHIFT},
    {"MULTIPLY", OAPI_KEY_MULTIPLY},
    {"LALT", OAPI_KEY_LALT},
    {"SPACE", OAPI_KEY_SPACE},
    {"CAPITAL", OAPI_KEY_CAPITAL},
    {"F1", OAPI_KEY_F1},
    {"F2", OAPI_KEY_F2},
    {"F3", OAPI_KEY_F3},
    {"F4", OAPI_KEY_F4},
    {"F5", OAPI_KEY_F5},
    {"F6", OAPI_KEY_F6},
    {"F7", OAPI_KEY_F7},
    {"F8", OAPI_KEY_F8},
    {"F9", OAPI_KEY_F9},
    {"F10", OAPI_KEY_F10},
    {"NUMLOCK", OAPI_KEY_NUMLOCK},
    {"SCROLL", OAPI_KEY_SCROLL},
    {"NUMPAD7", OAPI_KEY_NUMPAD7},
    {"NUMPAD8", OAPI_KEY_NUMPAD8},
    {"NUMPAD9", OAPI_KEY_NUMPAD9},
    {"SUBTRACT", OAPI_KEY_SUBTRACT},
    {"NUMPAD4", OAPI_KEY_NUMPAD4},
    {"NUMPAD5", OAPI_KEY_NUMPAD5},
    {"NUMPAD6", OAPI_KEY_NUMPAD6},
    {"ADD", OAPI_KEY_ADD},
    {"NUMPAD1", OAPI_KEY_NUMPAD1},
    {"NUMPAD2", OAPI_KEY_NUMPAD2},
    {"NUMPAD3", OAPI_KEY_NUMPAD3},
    {"NUMPAD0", OAPI_KEY_NUMPAD0},
    {"DECIMAL", OAPI_KEY_DECIMAL},
    {"F11", OAPI_KEY_F11},
    {"F12", OAPI_KEY_F12},
    {"NUMPADENTER", OAPI_KEY_NUMPADENTER},
    {"RCONTROL", OAPI_KEY_RCONTROL},
    {"DIVIDE", OAPI_KEY_DIVIDE},
    {"SYSRQ", OAPI_KEY_SYSRQ},
    {"RALT", OAPI_KEY_RALT},
    {"PAUSE", OAPI_KEY_PAUSE},
    {"HOME", OAPI_KEY_HOME},
    {"UP", OAPI_KEY_UP},
    {"PRIOR", OAPI_KEY_PRIOR},
    {"LEFT", OAPI_KEY_LEFT},
    {"RIGHT", OAPI_KEY_RIGHT},
    {"END", OAPI_KEY_END},
    {"DOWN", OAPI_KEY_DOWN},
    {"NEXT", OAPI_KEY_NEXT},
    {"INSERT", OAPI_KEY_INSERT},
    {"DELETE", OAPI_KEY_DELETE},
};
