/*
 * Finds a section by name in an ELF file and copies its bytes out. The identification bytes are
 * checked first and pick the 32-bit or 64-bit header types; one template then loads the section
 * table, compares names through the string table section and reads the match. Reads go to explicit
 * offsets, so no step depends on a file position left by another.
 */
#include "platform/posix/elfsection.h"

#include "platform/platform.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace zrplatform {

namespace {

// Fills the whole buffer or fails. pread may return fewer bytes than asked, so it loops; a result
// of 0 means the file ended too early. A size of 0 succeeds without reading, which lets an empty
// section be returned as found.
bool ReadAt(int fd, uint64_t offset, void* out, size_t size) {
    auto* p = static_cast<BYTE*>(out);
    while (size > 0) {
        const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n <= 0) {
            return false;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

struct Section {
    uint32_t name;
    uint64_t offset;
    uint64_t size;
};

// The entry size must match Shdr exactly because entries are read straight into that structure. On
// failure the contents of bytes are not meaningful, since the vector may have been resized before
// the read failed.
template <class Ehdr, class Shdr>
bool FindSection(int fd, const char* name, std::vector<BYTE>* bytes, DWORD* error) {
    Ehdr header{};
    if (!ReadAt(fd, 0, &header, sizeof(header)) || header.e_shentsize != sizeof(Shdr) ||
        header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum) {
        *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
        return false;
    }
    std::vector<Section> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i) {
        Shdr entry{};
        if (!ReadAt(fd, header.e_shoff + i * sizeof(Shdr), &entry, sizeof(entry))) {
            *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
            return false;
        }
        // A section without file bytes (SHT_NOBITS) has nothing to read.
        sections[i] = {entry.sh_name, entry.sh_offset,
                       entry.sh_type == SHT_NOBITS ? 0 : static_cast<uint64_t>(entry.sh_size)};
    }
    const Section& names = sections[header.e_shstrndx];
    const size_t nameLength = std::strlen(name);
    for (const Section& section : sections) {
        if (section.name + nameLength + 1 > names.size) {
            continue;
        }
        // The terminating zero is compared as well, so looking for .text does not match .text.hot.
        std::vector<char> candidate(nameLength + 1);
        if (!ReadAt(fd, names.offset + section.name, candidate.data(), candidate.size()) ||
            std::memcmp(candidate.data(), name, nameLength + 1) != 0) {
            continue;
        }
        // Sections above 16 MiB are refused before the vector grows, so a corrupt size cannot
        // cause a huge allocation. The search stops there and reports not found.
        if (section.size > (1u << 24)) {
            break;
        }
        bytes->resize(static_cast<size_t>(section.size));
        if (!ReadAt(fd, section.offset, bytes->data(), bytes->size())) {
            break;
        }
        return true;
    }
    *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return false;
}

} // namespace

bool ReadElfSection(const char* path, const char* name, std::vector<BYTE>* bytes, DWORD* error) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    unsigned char ident[EI_NIDENT] = {};
    bool found = false;
    *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    // Only little-endian files are accepted, because the header fields are used as read, with no
    // byte swapping.
    if (ReadAt(fd, 0, ident, sizeof(ident)) && std::memcmp(ident, ELFMAG, SELFMAG) == 0 &&
        ident[EI_DATA] == ELFDATA2LSB) {
        if (ident[EI_CLASS] == ELFCLASS64) {
            found = FindSection<Elf64_Ehdr, Elf64_Shdr>(fd, name, bytes, error);
        } else if (ident[EI_CLASS] == ELFCLASS32) {
            found = FindSection<Elf32_Ehdr, Elf32_Shdr>(fd, name, bytes, error);
        }
    }
    close(fd);
    return found;
}

} // namespace zrplatform
