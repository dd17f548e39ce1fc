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
        kModeCount = 13,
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
    static std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& source, Mode mode,
                                            unsigned nthOrOffset, unsigned errnoIndex,
                                            Target target, unsigned textIndex, unsigned flags);
    /// The trailer byte that picks BufferTexts()[index].
    static std::uint8_t TextByte(unsigned index);

    /// The errno values a fault can carry, and the buffer-size texts.
    static const std::vector<int>& Errnos();
    static const std::vector<std::string>& BufferTexts();

    std::vector<std::uint8_t> m_source;
    unsigned m_mode = kNoFault;
    unsigned m_nth = 1;        // for an nth-call fault, 1-based
    std::int64_t m_offset = 0; // for kReadsFrom
    int m_errno = 5;
    Target m_target = kSource;
    std::string m_bufferText = "614400";
    unsigned m_flags = 0;
};
