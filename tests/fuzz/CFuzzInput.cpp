/*
 * Turns a raw fuzz input into the scenario of one run, and builds inputs for chosen scenarios. The
 * constructor cuts off the last six bytes and maps each to a legal choice, so no input is
 * rejected; Encode appends the same six in the same order, so the two must change together.
 * Trailer bytes index both lists, so their order and length are part of the input format.
 */
#include "CFuzzInput.h"

#include <cerrno>

const std::vector<int>& CFuzzInput::Errnos() {
    static const std::vector<int> errnos = {EIO,    ENOSPC, EFBIG,   EDQUOT, EACCES, EPERM,
                                            EROFS,  ENOENT, ENOTDIR, EISDIR, ESPIPE, EBUSY,
                                            ENOLCK, EMFILE, EINVAL,  EINTR,  EAGAIN, ENXIO};
    return errnos;
}

const std::vector<std::string>& CFuzzInput::BufferTexts() {
    static const std::vector<std::string> texts = {
        "614400", "10000",  "9999",    "0",     "",         "-5",         "999999",      "abc",
        " 20224", "+12345", "1234567", "4096x", "00010000", "4294967296", "-4294967295", "65536",
    };
    return texts;
}

CFuzzInput::CFuzzInput(const std::uint8_t* data, std::size_t size) {
    if (size < kTrailerSize) {
        m_source.assign(data, data + size);
        return;
    }
    const std::size_t n = size - kTrailerSize;
    m_source.assign(data, data + n);
    const std::uint8_t* t = data + n;
    m_mode = t[0] % kModeCount;
    // With 15 modes, a byte of 28 gives mode 13 and an odd quotient of 1: a bad range in a deep
    // run.
    m_deep = (t[0] / kModeCount) % 2 == 1;
    m_nth = 1u + t[1];
    m_offset = t[1] + 256 * (t[5] >> 3);
    m_errno = Errnos()[t[2] % Errnos().size()];
    m_target = static_cast<Target>(t[3] % kTargetCount);
    m_length = 1 + 64u * t[3];
    m_try = 1 + t[3] % 8;
    // Here t[3] sets the length and the try (10 gives 641 and 3), so its remainder must not pick
    // the target too.
    if (m_mode == kBadRange || m_mode == kMarginal)
        m_target = kSource;
    // Mostly the default: small buffers make long read loops on huge "data" sizes.
    const std::size_t nTexts = BufferTexts().size();
    // With 16 texts, bytes 0 to 240 give the default and 241 to 255 give texts 1 to 15.
    m_bufferText = t[4] < 256 - nTexts ? BufferTexts()[0] : BufferTexts()[t[4] - (256 - nTexts)];
    m_flags = t[5] & 7u;
}

std::vector<std::uint8_t> CFuzzInput::Encode(const std::vector<std::uint8_t>& source, Mode mode,
                                             unsigned nthOrOffset, unsigned errnoIndex,
                                             Target target, unsigned textIndex, unsigned flags,
                                             bool deep, unsigned rangeByte) {
    std::vector<std::uint8_t> input = source;
    const bool offset = mode == kReadsFrom || mode == kBadRange || mode == kMarginal;
    // An nth call is stored less one, as the constructor adds it back; offset 0x1234 splits into
    // 0x34 and 0x12.
    const unsigned low = offset ? nthOrOffset & 0xFF : (nthOrOffset - 1) & 0xFF;
    const unsigned high = offset ? (nthOrOffset >> 8) & 0x1F : 0;
    input.push_back(static_cast<std::uint8_t>(mode + (deep ? kModeCount : 0)));
    input.push_back(static_cast<std::uint8_t>(low));
    input.push_back(static_cast<std::uint8_t>(errnoIndex));
    input.push_back(static_cast<std::uint8_t>(offset && mode != kReadsFrom ? rangeByte : unsigned(target)));
    input.push_back(TextByte(textIndex));
    input.push_back(static_cast<std::uint8_t>((flags & 7u) | high << 3));
    return input;
}

std::uint8_t CFuzzInput::TextByte(unsigned index) {
    return index == 0 ? 0 : static_cast<std::uint8_t>(256 - BufferTexts().size() + index);
}
