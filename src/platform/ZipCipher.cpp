#include "platform/Zip.h"

#include <QRandomGenerator>

#include <cstring>

namespace platform {

namespace zip {

namespace {

// The CRC-32 table (reflected polynomial 0xEDB88320) that drives the cipher's key schedule.
constexpr std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> table {};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<quint32, 256> CrcTable = makeCrcTable();

constexpr quint32 crcByte(quint32 crc, unsigned char b)
{
    return CrcTable[(crc ^ b) & 0xff] ^ (crc >> 8);
}

} // namespace

Cipher::Cipher(const QByteArray& password)
    : m_keys { 0x12345678u, 0x23456789u, 0x34567890u }
{
    for (char c : password)
        update(static_cast<unsigned char>(c));
}

void Cipher::update(unsigned char c)
{
    m_keys[0] = crcByte(m_keys[0], c);
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xff)) * 134775813u + 1;
    m_keys[2] = crcByte(m_keys[2], static_cast<unsigned char>(m_keys[1] >> 24));
}

// The keys live in locals while a buffer is processed: stores into the buffer could otherwise alias the
// members and force a reload of every key for every byte.
template <bool Encrypting> static void crypt(quint32* keys, unsigned char* data, size_t n)
{
    quint32 k0 = keys[0];
    quint32 k1 = keys[1];
    quint32 k2 = keys[2];
    for (size_t i = 0; i < n; ++i) {
        const quint32 t = (k2 | 2) & 0xffff;
        const unsigned char stream = static_cast<unsigned char>((t * (t ^ 1)) >> 8);
        const unsigned char plain = Encrypting ? data[i] : static_cast<unsigned char>(data[i] ^ stream);
        data[i] = Encrypting ? static_cast<unsigned char>(plain ^ stream) : plain;
        k0 = crcByte(k0, plain);
        k1 = (k1 + (k0 & 0xff)) * 134775813u + 1;
        k2 = crcByte(k2, static_cast<unsigned char>(k1 >> 24));
    }
    keys[0] = k0;
    keys[1] = k1;
    keys[2] = k2;
}

void Cipher::encrypt(unsigned char* data, size_t n)
{
    crypt<true>(m_keys, data, n);
}

void Cipher::decrypt(unsigned char* data, size_t n)
{
    crypt<false>(m_keys, data, n);
}

std::array<unsigned char, Cipher::HeaderSize> Cipher::makeHeader(quint32 crc)
{
    std::array<unsigned char, HeaderSize> header {};
    // The system generator draws from the kernel's cryptographic source.
    quint32 random[3];
    QRandomGenerator::system()->fillRange(random);
    std::memcpy(header.data(), random, HeaderSize - 2);
    header[10] = static_cast<unsigned char>((crc >> 16) & 0xff);
    header[11] = static_cast<unsigned char>((crc >> 24) & 0xff);
    encrypt(header.data(), header.size());
    return header;
}

bool Cipher::checkHeader(const unsigned char* header, quint8 checkByte)
{
    std::array<unsigned char, HeaderSize> plain;
    std::memcpy(plain.data(), header, HeaderSize);
    decrypt(plain.data(), plain.size());
    return plain[HeaderSize - 1] == checkByte;
}

} // namespace zip

} // namespace platform
