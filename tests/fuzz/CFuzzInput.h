// How a fuzz input is read: the source file's bytes, then a trailer that picks the fault,
// the buffer-size text and the state of the destination. The corpus generator writes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CFuzzInput {
public:
    static constexpr std::size_t kTrailerSize = 6;

    enum Mode : std::uint8_t {
        kNoFault = 0,
        // 1 .. 11: the nth call of CFaultyFileSystem::Op (mode - 1) fails
        kReadsFrom = 12, // reads of the chosen file fail from an offset on
        kBadRange = 13,  // reads of the source fail in a range from an offset
        kMarginal = 14,  // the same, until the nth try at an offset
        kModeCount = 15, // a mode byte past it (t / kModeCount odd) asks for a deep run
    };
    enum Target : std::uint8_t { kSource = 0, kDestination = 1, kAnyFile = 2, kTargetCount = 3 };
    enum Flags : std::uint8_t {
        kDestExists = 1,   // a file is at the destination before the run
        kDestIsSource = 2, // the destination path is the source's
        kDestIsFolder = 4, // the destination is a directory
    };

    /// Splits data into the source bytes and the trailer; inputs shorter than the
    /// trailer are all source, with no fault.
    CFuzzInput(const std::uint8_t* data, std::size_t size);
    /// The input that gives source with this trailer.
    /// For kBadRange and kMarginal, rangeByte takes target's place: it gives the range's
    /// length and the try that passes.
    static std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& source, Mode mode,
                                            unsigned nthOrOffset, unsigned errnoIndex,
                                            Target target, unsigned textIndex, unsigned flags,
                                            bool deep = false, unsigned rangeByte = 0);
    /// The trailer byte that picks BufferTexts()[index].
    static std::uint8_t TextByte(unsigned index);

    /// The errno values a fault can carry, and the buffer-size texts.
    static const std::vector<int>& Errnos();
    static const std::vector<std::string>& BufferTexts();

    std::vector<std::uint8_t> m_source;
    unsigned m_mode = kNoFault;
    unsigned m_nth = 1;        // for an nth-call fault, 1-based
    std::int64_t m_offset = 0; // for kReadsFrom, kBadRange and kMarginal
    unsigned m_length = 1;     // for kBadRange and kMarginal: bytes from m_offset
    unsigned m_try = 1;        // for kMarginal: the try that reads
    bool m_deep = false;       // a deep run rather than the default one
    int m_errno = 5;
    Target m_target = kSource;
    std::string m_bufferText = "614400";
    unsigned m_flags = 0;
};
