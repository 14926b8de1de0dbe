// dump_codepage CODEPAGE: prints how the system converts with one code page, one line each:
//   "I <code page> <lead byte ranges>"        e.g. "I 932 81-9F E0-FC"
//   "B XX : UUUU..."  MultiByteToWideChar of the single byte XX (code units in hex)
//   "D XXYY : UUUU..." the same for the pair XX YY, for every lead byte XX and trail YY
//   "E UUUU : XX... D" WideCharToMultiByte of the code unit UUUU with the default flags (its
//                      best fits included), and 1 where the default character was used
// A plain Win32 program, run on Windows or under Wine.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

namespace {

void printUnits(UINT codePage, const char *bytes, int size)
{
    wchar_t wide[8];
    const int length = MultiByteToWideChar(codePage, 0, bytes, size, wide, 8);
    for (int i = 0; i < length; ++i)
        std::printf(" %04X", unsigned(wide[i]));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dump_codepage CODEPAGE\n");
        return 2;
    }
    _setmode(_fileno(stdout), _O_BINARY);
    const UINT codePage = UINT(std::atoi(argv[1]));
    CPINFO info;
    if (!GetCPInfo(codePage, &info)) {
        std::fprintf(stderr, "code page %u is unknown\n", codePage);
        return 1;
    }
    std::printf("I %u", codePage);
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i]; i += 2)
        std::printf(" %02X-%02X", info.LeadByte[i], info.LeadByte[i + 1]);
    std::printf("\n");

    for (unsigned byte = 0; byte < 256; ++byte) {
        const char single = char(byte);
        std::printf("B %02X :", byte);
        printUnits(codePage, &single, 1);
        if (!IsDBCSLeadByteEx(codePage, BYTE(byte)))
            continue;
        for (unsigned trail = 0; trail < 256; ++trail) {
            const char pair[2] = {char(byte), char(trail)};
            std::printf("D %02X%02X :", byte, trail);
            printUnits(codePage, pair, 2);
        }
    }

    for (unsigned code = 0; code <= 0xFFFF; ++code) {
        const wchar_t wide = wchar_t(code);
        char bytes[8];
        BOOL usedDefault = FALSE;
        const int length = WideCharToMultiByte(codePage, 0, &wide, 1, bytes, sizeof bytes, nullptr, &usedDefault);
        std::printf("E %04X :", code);
        for (int i = 0; i < length; ++i)
            std::printf(" %02X", unsigned(static_cast<unsigned char>(bytes[i])));
        std::printf(" %d\n", usedDefault ? 1 : 0);
    }
    return 0;
}
