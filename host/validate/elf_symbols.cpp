/*
 * Reads a shared object's dynamic symbols from the bytes of its file and turns them into plain
 * records and names. readDynamicSymbols loads the whole file into an Image, lets header and then
 * sections check and copy the ELF structures, and decodes the first SHT_DYNSYM section entry by
 * entry through symbolAt. Offsets, sizes and counts come from the file itself, so they are checked
 * against its length before use, and a failed check ends the read with an ElfError that starts
 * with the file's path. exportedNames and demangle work on the results and open no file.
 */
#include "host/validate/elf_symbols.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

namespace vh::validate {

namespace {

// Module files are small; anything larger is not one.
constexpr std::uintmax_t kLargestFile = std::uintmax_t{1} << 30;

std::vector<unsigned char> readFile(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw ElfError(file.string() + ": cannot read: " + ec.message());
    // The limit is tested before the buffer is allocated, so a huge file costs no memory.
    if (size > kLargestFile) throw ElfError(file.string() + ": too large for a module (" + std::to_string(size) + " bytes)");
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    std::ifstream in(file, std::ios::binary);
    // A file that shrank since its size was taken gives a short read, which sets the stream's fail
    // state and lands here, as does a file that cannot be opened.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw ElfError(file.string() + ": cannot read");
    return bytes;
}

// Bounds-checked views into the file image.
class Image {
public:
    Image(std::filesystem::path path, std::vector<unsigned char> content)
        : file(std::move(path)), bytes(std::move(content)) {}

    template <class T>
    T at(std::uint64_t offset, const char* what) const {
        // The offset is compared first so that the subtraction cannot wrap, and nothing is added
        // to an offset that may be close to 2^64. In a 100-byte file a 64-byte header at offset 40
        // fails, since 100 - 40 = 60 is less than 64.
        if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) fault(std::string(what) + " lies outside the file");
        T value;
        // Copied rather than cast, because an offset taken from the file need not be aligned for
        // T.
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
        return value;
    }

    void requireRange(std::uint64_t offset, std::uint64_t size, const char* what) const {
        if (offset > bytes.size() || bytes.size() - offset < size) fault(std::string(what) + " lies outside the file");
    }

    // Checks the index only against tableSize; the caller must have passed the table itself to
    // requireRange. The search for the terminator stops at the table's end: in a 10-byte table,
    // index 8 leaves 2 bytes to look through.
    std::string string(std::uint64_t tableOffset, std::uint64_t tableSize, std::uint32_t index) const {
        if (index >= tableSize) fault("a symbol name lies outside its string table");
        const char* start = reinterpret_cast<const char*>(bytes.data() + tableOffset + index);
        const std::size_t room = static_cast<std::size_t>(tableSize - index);
        const void* end = std::memchr(start, '\0', room);
        if (end == nullptr) fault("a symbol name is not terminated");
        return std::string(start, static_cast<const char*>(end));
    }

    [[noreturn]] void fault(const std::string& what) const { throw ElfError(file.string() + ": " + what); }
    std::size_t size() const { return bytes.size(); }

private:
    std::filesystem::path file;
    std::vector<unsigned char> bytes;
};

Elf64_Ehdr header(const Image& image) {
    // The identification bytes read the same for each class and byte order, so they are judged
    // before anything is read as an Elf64_Ehdr in the host's order.
    const auto ident = image.at<std::array<unsigned char, EI_NIDENT>>(0, "the ELF header");
    if (std::memcmp(ident.data(), ELFMAG, SELFMAG) != 0) image.fault("not an ELF file");
    if (ident[EI_CLASS] != ELFCLASS64) image.fault("not a 64-bit ELF file");
    const unsigned char native = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (ident[EI_DATA] != native) image.fault("an ELF file of the other byte order");
    const auto ehdr = image.at<Elf64_Ehdr>(0, "the ELF header");
    if (ehdr.e_type != ET_DYN) image.fault("not a shared object (ELF type " + std::to_string(ehdr.e_type) + ")");
    if (ehdr.e_shoff == 0) image.fault("no section headers");
    // sections steps through the table by sizeof(Elf64_Shdr); with another entry size, the headers
    // after the first would be read from the wrong places.
    if (ehdr.e_shentsize != sizeof(Elf64_Shdr)) image.fault("unexpected section header size");
    return ehdr;
}

std::vector<Elf64_Shdr> sections(const Image& image, const Elf64_Ehdr& ehdr) {
    std::uint64_t count = ehdr.e_shnum;
    if (count == 0) count = image.at<Elf64_Shdr>(ehdr.e_shoff, "the section table").sh_size;  // extended numbering
    // Dividing here keeps the multiplication below from wrapping: a count of 2^58 times 64 bytes
    // would become 0 and pass requireRange. It also bounds the memory reserved by the file's size.
    if (count > image.size() / sizeof(Elf64_Shdr)) image.fault("the section table lies outside the file");
    image.requireRange(ehdr.e_shoff, count * sizeof(Elf64_Shdr), "the section table");
    std::vector<Elf64_Shdr> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i)
        out.push_back(image.at<Elf64_Shdr>(ehdr.e_shoff + i * sizeof(Elf64_Shdr), "a section header"));
    return out;
}

// Decodes the entry at a file offset. strtab's range must have been checked by the caller, since
// Image::string relies on it.
DynamicSymbol symbolAt(const Image& image, const Elf64_Shdr& strtab, std::uint64_t offset) {
    const auto sym = image.at<Elf64_Sym>(offset, "a symbol");
    const unsigned bind = ELF64_ST_BIND(sym.st_info);
    const unsigned type = ELF64_ST_TYPE(sym.st_info);
    const unsigned visibility = ELF64_ST_VISIBILITY(sym.st_other);
    DynamicSymbol out;
    out.name = image.string(strtab.sh_offset, strtab.sh_size, sym.st_name);
    out.defined = sym.st_shndx != SHN_UNDEF;
    out.function = type == STT_FUNC || type == STT_GNU_IFUNC;
    out.unique = bind == STB_GNU_UNIQUE;
    // Says nothing about where the symbol is defined: a global import is visible too, so
    // exportedNames tests both flags.
    out.visible = (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE) &&
                  (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
    out.absolute = sym.st_shndx == SHN_ABS;
    return out;
}

}  // namespace

std::vector<DynamicSymbol> readDynamicSymbols(const std::filesystem::path& file) {
    const Image image(file, readFile(file));
    const Elf64_Ehdr ehdr = header(image);
    const std::vector<Elf64_Shdr> table = sections(image, ehdr);
    const auto dynsym = std::find_if(table.begin(), table.end(),
                                     [](const Elf64_Shdr& s) { return s.sh_type == SHT_DYNSYM; });
    if (dynsym == table.end()) image.fault("no dynamic symbol table");
    if (dynsym->sh_entsize != sizeof(Elf64_Sym)) image.fault("unexpected symbol size");
    // sh_link is an index into the section table, so it is checked before it selects the string
    // table.
    if (dynsym->sh_link >= table.size()) image.fault("the symbol table names no string table");
    const Elf64_Shdr& strtab = table[dynsym->sh_link];
    image.requireRange(dynsym->sh_offset, dynsym->sh_size, "the dynamic symbol table");
    image.requireRange(strtab.sh_offset, strtab.sh_size, "the dynamic string table");
    std::vector<DynamicSymbol> out;
    // The division drops an incomplete last entry: 100 bytes hold four 24-byte entries, of which 1
    // to 3 are returned. An empty section gives a count of 0 and an empty result.
    const std::uint64_t count = dynsym->sh_size / sizeof(Elf64_Sym);
    for (std::uint64_t i = 1; i < count; ++i)  // entry 0 is the null symbol
        out.push_back(symbolAt(image, strtab, dynsym->sh_offset + i * sizeof(Elf64_Sym)));
    return out;
}

// Keeps the order of the symbol table and does not remove repeated names.
std::vector<std::string> exportedNames(const std::vector<DynamicSymbol>& symbols) {
    static constexpr std::array<std::string_view, 5> linkerMarkers = {"_init", "_fini", "_edata", "_end",
                                                                      "__bss_start"};
    std::vector<std::string> out;
    for (const DynamicSymbol& symbol : symbols) {
        if (!symbol.defined || !symbol.visible || symbol.absolute || symbol.name.empty()) continue;
        if (std::find(linkerMarkers.begin(), linkerMarkers.end(), symbol.name) != linkerMarkers.end()) continue;
        out.push_back(symbol.name);
    }
    return out;
}

std::string demangle(const std::string& name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. For a name
    // it cannot demangle it sets a nonzero status, and the name is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                    std::free);
    return status == 0 && readable ? std::string(readable.get()) : name;
}

}  // namespace vh::validate
