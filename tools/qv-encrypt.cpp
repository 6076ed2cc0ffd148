// Encrypts a plain text file into the record format of the configuration
// files: for every line a 16-bit plain length, a 32-bit cipher length (both
// big-endian) and the line's bytes, zero-padded to whole 16-byte blocks and
// encrypted block by block with AES (ECB). The key is formed from the key
// text: every used byte is its first character; its length chooses 128, 192
// or 256 bits.
//
// usage: qv-encrypt [--key TEXT] INPUT OUTPUT
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef QV_CONFIGURATION_KEY
#define QV_CONFIGURATION_KEY ""
#endif

namespace
{

// The key buffer is 32 bytes whatever the cipher, which reads only the part it needs. A text of 20
// characters picks AES-192: 20 of its 24 key bytes are set from the text and the last four stay
// zero.
const EVP_CIPHER* cipherFor(const std::string& keyText, std::vector<unsigned char>& key)
{
    // Characters past the 32nd have no effect.
    const size_t n = std::min<size_t>(keyText.size(), 32);
    key.assign(32, 0);
    for (size_t i = 0; i < n; ++i)
        key[i] = static_cast<unsigned char>(keyText[0]);
    if (n > 24)
        return EVP_aes_256_ecb();
    if (n > 16)
        return EVP_aes_192_ecb();
    return EVP_aes_128_ecb();
}

void putBigEndian(std::string& out, uint64_t value, int bytes)
{
    // Highest byte first: 300 in two bytes gives 0x01, 0x2C. Bits above the given width are
    // dropped, so callers must check the range.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

int main(int argc, char** argv)
{
    std::string keyText = QV_CONFIGURATION_KEY;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A --key at the very end has no value and is counted as a file name, like any unknown
        // option; the file count below then usually leads to the usage message.
        if (arg == "--key" && i + 1 < argc)
            keyText = argv[++i];
        else
            files.push_back(arg);
    }
    if (files.size() != 2 || keyText.empty()) {
        std::cerr << "usage: qv-encrypt [--key TEXT] INPUT OUTPUT\n";
        return 2;
    }

    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        std::cerr << "qv-encrypt: cannot read " << files[0] << "\n";
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::vector<std::string> lines;
    size_t start = 0;
    // A newline at the end of the text adds no empty line, but an empty line in between is kept:
    // "a\n\nb" gives three lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }

    std::vector<unsigned char> key;
    const EVP_CIPHER* cipher = cipherFor(keyText, key);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // ECB takes no IV. Padding is off because the loop below pads with zeros itself; as it passes
    // whole blocks only, one context serves every line and no final call is needed.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        std::cerr << "qv-encrypt: cannot set up AES\n";
        return 1;
    }

    std::string out;
    for (const std::string& line : lines) {
        // The plain length has to fit the record's 16-bit field.
        if (line.size() > 0xFFFF) {
            std::cerr << "qv-encrypt: line longer than 65535 bytes in " << files[0] << "\n";
            return 1;
        }
        std::vector<unsigned char> plain(line.begin(), line.end());
        // Rounds up to whole blocks: 5 bytes become 16, 16 stay 16, 17 become 32 and 0 stays 0.
        plain.resize((plain.size() + 15) / 16 * 16, 0);
        std::vector<unsigned char> encrypted(plain.size() + 16);
        int written = 0;
        // An empty line skips the cipher and becomes a record of two zero lengths without data.
        if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), encrypted.data(), &written, plain.data(),
                                                static_cast<int>(plain.size())) != 1) {
            std::cerr << "qv-encrypt: encryption failed\n";
            return 1;
        }
        // The length before padding is stored, so a reader can cut the zeros off again. A 5-byte
        // line takes 2 + 4 + 16 = 22 bytes.
        putBigEndian(out, line.size(), 2);
        putBigEndian(out, static_cast<uint64_t>(written), 4);
        out.append(reinterpret_cast<const char*>(encrypted.data()), static_cast<size_t>(written));
    }

    // Writing beside the target and renaming at the end leaves an existing output untouched if the
    // write is seen to fail. The inner scope closes the stream before the rename.
    const std::string tmp = files[1] + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!o) {
            std::cerr << "qv-encrypt: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), files[1].c_str()) != 0) {
        std::cerr << "qv-encrypt: cannot write " << files[1] << "\n";
        return 1;
    }
    return 0;
}
