/*
 * Maps the browser's names for physical keys to OAPI key codes through one constant table, which
 * can be listed whole or searched by name. Nothing here changes at run time, so both functions can
 * be called from several threads without a lock.
 */
#include "host/fly/key_table.h"

#include "frame/host/keys.h"

namespace vh::fly {

namespace {

// The names stand for positions on the keyboard, not for the characters printed there: KeyQ is the
// same key on a layout where it types an A. Keys that exist twice have a row for each, such as
// ShiftLeft and ShiftRight or Enter and NumpadEnter, so a module can tell them apart. A new key
// needs only a new row.
constexpr PageKey kPageKeys[] = {
    {"Escape", OAPI_KEY_ESCAPE},
    {"Digit1", OAPI_KEY_1}, {"Digit2", OAPI_KEY_2}, {"Digit3", OAPI_KEY_3}, {"Digit4", OAPI_KEY_4},
    {"Digit5", OAPI_KEY_5}, {"Digit6", OAPI_KEY_6}, {"Digit7", OAPI_KEY_7}, {"Digit8", OAPI_KEY_8},
    {"Digit9", OAPI_KEY_9}, {"Digit0", OAPI_KEY_0},
    {"Minus", OAPI_KEY_MINUS}, {"Equal", OAPI_KEY_EQUALS}, {"Backspace", OAPI_KEY_BACK}, {"Tab", OAPI_KEY_TAB},
    {"KeyQ", OAPI_KEY_Q}, {"KeyW", OAPI_KEY_W}, {"KeyE", OAPI_KEY_E}, {"KeyR", OAPI_KEY_R}, {"KeyT", OAPI_KEY_T},
    {"KeyY", OAPI_KEY_Y}, {"KeyU", OAPI_KEY_U}, {"KeyI", OAPI_KEY_I}, {"KeyO", OAPI_KEY_O}, {"KeyP", OAPI_KEY_P},
    {"BracketLeft", OAPI_KEY_LBRACKET}, {"BracketRight", OAPI_KEY_RBRACKET}, {"Enter", OAPI_KEY_RETURN},
    {"ControlLeft", OAPI_KEY_LCONTROL},
    {"KeyA", OAPI_KEY_A}, {"KeyS", OAPI_KEY_S}, {"KeyD", OAPI_KEY_D}, {"KeyF", OAPI_KEY_F}, {"KeyG", OAPI_KEY_G},
    {"KeyH", OAPI_KEY_H}, {"KeyJ", OAPI_KEY_J}, {"KeyK", OAPI_KEY_K}, {"KeyL", OAPI_KEY_L},
    {"Semicolon", OAPI_KEY_SEMICOLON}, {"Quote", OAPI_KEY_APOSTROPHE}, {"Backquote", OAPI_KEY_GRAVE},
    {"ShiftLeft", OAPI_KEY_LSHIFT}, {"Backslash", OAPI_KEY_BACKSLASH},
    {"KeyZ", OAPI_KEY_Z}, {"KeyX", OAPI_KEY_X}, {"KeyC", OAPI_KEY_C}, {"KeyV", OAPI_KEY_V}, {"KeyB", OAPI_KEY_B},
    {"KeyN", OAPI_KEY_N}, {"KeyM", OAPI_KEY_M},
    {"Comma", OAPI_KEY_COMMA}, {"Period", OAPI_KEY_PERIOD}, {"Slash", OAPI_KEY_SLASH},
    {"ShiftRight", OAPI_KEY_RSHIFT}, {"NumpadMultiply", OAPI_KEY_MULTIPLY}, {"AltLeft", OAPI_KEY_LALT},
    {"Space", OAPI_KEY_SPACE}, {"CapsLock", OAPI_KEY_CAPITAL},
    {"F1", OAPI_KEY_F1}, {"F2", OAPI_KEY_F2}, {"F3", OAPI_KEY_F3}, {"F4", OAPI_KEY_F4}, {"F5", OAPI_KEY_F5},
    {"F6", OAPI_KEY_F6}, {"F7", OAPI_KEY_F7}, {"F8", OAPI_KEY_F8}, {"F9", OAPI_KEY_F9}, {"F10", OAPI_KEY_F10},
    {"F11", OAPI_KEY_F11}, {"F12", OAPI_KEY_F12},
    {"NumLock", OAPI_KEY_NUMLOCK}, {"ScrollLock", OAPI_KEY_SCROLL},
    {"Numpad7", OAPI_KEY_NUMPAD7}, {"Numpad8", OAPI_KEY_NUMPAD8}, {"Numpad9", OAPI_KEY_NUMPAD9},
    {"NumpadSubtract", OAPI_KEY_SUBTRACT},
    {"Numpad4", OAPI_KEY_NUMPAD4}, {"Numpad5", OAPI_KEY_NUMPAD5}, {"Numpad6", OAPI_KEY_NUMPAD6},
    {"NumpadAdd", OAPI_KEY_ADD},
    {"Numpad1", OAPI_KEY_NUMPAD1}, {"Numpad2", OAPI_KEY_NUMPAD2}, {"Numpad3", OAPI_KEY_NUMPAD3},
    {"Numpad0", OAPI_KEY_NUMPAD0}, {"NumpadDecimal", OAPI_KEY_DECIMAL},
    {"NumpadEnter", OAPI_KEY_NUMPADENTER}, {"ControlRight", OAPI_KEY_RCONTROL},
    {"NumpadDivide", OAPI_KEY_DIVIDE}, {"PrintScreen", OAPI_KEY_SYSRQ}, {"AltRight", OAPI_KEY_RALT},
    {"Pause", OAPI_KEY_PAUSE}, {"Home", OAPI_KEY_HOME}, {"ArrowUp", OAPI_KEY_UP}, {"PageUp", OAPI_KEY_PRIOR},
    {"ArrowLeft", OAPI_KEY_LEFT}, {"ArrowRight", OAPI_KEY_RIGHT}, {"End", OAPI_KEY_END},
    {"ArrowDown", OAPI_KEY_DOWN}, {"PageDown", OAPI_KEY_NEXT}, {"Insert", OAPI_KEY_INSERT},
    {"Delete", OAPI_KEY_DELETE},
};

}  // namespace

// The span views the static table itself, so it stays valid for the whole run and no copy is made.
std::span<const PageKey> pageKeys() { return kPageKeys; }

// Scans the table from the start and compares whole names, case included: "Digit1" gives
// OAPI_KEY_1, while "digit1" matches no row.
std::optional<DWORD> keyOfPageCode(std::string_view code) {
    for (const PageKey& k : kPageKeys)
        if (k.code == code) return k.key;
    // Reached for names without a row, such as "MetaLeft", and for an empty name; the caller must
    // check the result before using it as a key code.
    return std::nullopt;
}

}  // namespace vh::fly
