// The dynamic symbol table of a shared library, read straight from its ELF
// file (64-bit, the host's byte order), without loading it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vh::validate {

class ElfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DynamicSymbol {
    std::string name;
    bool defined = false;   // defined in this file (not an import)
    bool function = false;  // STT_FUNC or STT_GNU_IFUNC
    bool visible = false;   // global, weak or unique binding with default or protected visibility
    bool unique = false;    // STB_GNU_UNIQUE: keeps the library loaded after dlclose
    bool absolute = false;  // SHN_ABS (version names and linker markers)
};

// Every entry of the file's .dynsym; throws ElfError saying what is wrong
// with a file that is not a well-formed ELF shared object of this platform.
std::vector<DynamicSymbol> readDynamicSymbols(const std::filesystem::path& file);

// The names the file exports itself: defined, visible, not absolute, and not
// one of the linker's own markers (_init, _fini, _edata, _end, __bss_start).
std::vector<std::string> exportedNames(const std::vector<DynamicSymbol>& symbols);

// The readable form of a C++ symbol name, or the name itself.
std::string demangle(const std::string& name);

}  // namespace vh::validate
