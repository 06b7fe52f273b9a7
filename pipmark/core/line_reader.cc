#include "core/line_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

// SSE2 is part of every x86-64 target (g++, clang, MinGW-w64, MSVC); other
// targets, or a build with PIPMARK_PORTABLE_SCAN defined, use plain C++.
#if !defined(PIPMARK_PORTABLE_SCAN) && (defined(__SSE2__) || defined(_M_X64))
#include <emmintrin.h>
#define PIPMARK_SSE2_SCAN 1
#endif

namespace pipmark {
namespace {

constexpr char kHeading[4] = {'>', '>', '>', ' '};

// Lines are found 64 bytes at a time: one bit per byte that is LF, one per
// byte that is CR, so every line end is found in the same pass whichever
// terminator it has.
constexpr std::size_t kBlock = 64;

struct Terminators {
    std::uint64_t lf = 0;
    std::uint64_t cr = 0;
};

#ifdef PIPMARK_SSE2_SCAN
inline __m128i load16(const char* bytes) {
    __m128i chunk;
    std::memcpy(&chunk, bytes, sizeof chunk);  // an unaligned load
    return chunk;
}

inline std::uint64_t bits64(__m128i a, __m128i b, __m128i c, __m128i d) {
    const auto bits = [](__m128i hits) { return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))}; };
    return bits(a) | bits(b) << 16 | bits(c) << 32 | bits(d) << 48;
}

inline Terminators findTerminators(const char* bytes) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i c0 = load16(bytes);
    const __m128i c1 = load16(bytes + 16);
    const __m128i c2 = load16(bytes + 32);
    const __m128i c3 = load16(bytes + 48);
    const __m128i l0 = _mm_cmpeq_epi8(c0, lf);
    const __m128i l1 = _mm_cmpeq_epi8(c1, lf);
    const __m128i l2 = _mm_cmpeq_epi8(c2, lf);
    const __m128i l3 = _mm_cmpeq_epi8(c3, lf);
    const __m128i r0 = _mm_cmpeq_epi8(c0, cr);
    const __m128i r1 = _mm_cmpeq_epi8(c1, cr);
    const __m128i r2 = _mm_cmpeq_epi8(c2, cr);
    const __m128i r3 = _mm_cmpeq_epi8(c3, cr);
    const __m128i anyLF = _mm_or_si128(_mm_or_si128(l0, l1), _mm_or_si128(l2, l3));
    const __m128i anyCR = _mm_or_si128(_mm_or_si128(r0, r1), _mm_or_si128(r2, r3));
    Terminators found;
    if (_mm_movemask_epi8(_mm_or_si128(anyLF, anyCR)) == 0) return found;  // inside a long line
    found.lf = bits64(l0, l1, l2, l3);
    if (_mm_movemask_epi8(anyCR) != 0) found.cr = bits64(r0, r1, r2, r3);
    return found;
}

// Runs of blocks of plain lines are counted, not split (see takeBytes).
inline constexpr bool kPlainRuns = true;

// Counts the LFs of the blocks from `block` on that hold neither CR nor '>',
// whose lines can only be plain lines ended by LF, up to the read's last
// block. Returns the first block not taken. Only the bulk of a log passes
// here, so it is kept to a few instructions per block.
inline char* plainBlocks(char* block, const char* end, std::size_t& lfs) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i one = _mm_set1_epi8(1);
    const auto other = [&](__m128i chunk) {
        return _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, gt));
    };
    const auto ones = [&](__m128i chunk) { return _mm_and_si128(_mm_cmpeq_epi8(chunk, lf), one); };
    // One count per byte position, 0 to 4 per block, added up by psadbw
    // before it can pass 255.
    const auto addUp = [&](__m128i counts) {
        const __m128i halves = _mm_sad_epu8(counts, _mm_setzero_si128());  // in bits 0 and 64
        lfs += static_cast<std::size_t>(_mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4));
    };
    __m128i counts = _mm_setzero_si128();
    unsigned blocks = 0;
    for (; end - block > static_cast<std::ptrdiff_t>(kBlock); block += kBlock) {
        const __m128i c0 = load16(block);
        const __m128i c1 = load16(block + 16);
        const __m128i c2 = load16(block + 32);
        const __m128i c3 = load16(block + 48);
        const __m128i others = _mm_or_si128(_mm_or_si128(other(c0), other(c1)), _mm_or_si128(other(c2), other(c3)));
        if (_mm_movemask_epi8(others) != 0) break;
        const __m128i hits = _mm_adds_epu8(_mm_adds_epu8(ones(c0), ones(c1)), _mm_adds_epu8(ones(c2), ones(c3)));
        counts = _mm_adds_epu8(counts, hits);
        if (++blocks == 63) {
            addUp(counts);
            counts = _mm_setzero_si128();
            blocks = 0;
        }
    }
    addUp(counts);
    return block;
}
#else
inline Terminators findTerminators(const char* bytes) {
    Terminators found;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes per step: 0x80 in each byte that equals the terminator
        // (exactly, no false hits), then the eight high bits gathered into one byte.
        constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
        constexpr std::uint64_t kEach = 0x0101010101010101;
        const auto hits = [](std::uint64_t word, char c) {
            const std::uint64_t v = word ^ (kEach * static_cast<unsigned char>(c));
            const std::uint64_t zero = ~(((v & kLow7) + kLow7) | v | kLow7);
            return ((zero >> 7) * 0x0102040810204080) >> 56;
        };
        for (std::size_t i = 0; i < kBlock / 8; ++i) {
            std::uint64_t word;
            std::memcpy(&word, bytes + 8 * i, sizeof word);
            found.lf |= hits(word, '\n') << (8 * i);
            found.cr |= hits(word, '\r') << (8 * i);
        }
    } else {
        for (unsigned i = 0; i < kBlock; ++i) {
            found.lf |= std::uint64_t{bytes[i] == '\n'} << i;
            found.cr |= std::uint64_t{bytes[i] == '\r'} << i;
        }
    }
    return found;
}

// Without SSE2 a block costs about as much to count as to split line by
// line, so runs of plain lines take the common path.
inline constexpr bool kPlainRuns = false;
inline char* plainBlocks(char* block, const char* /*end*/, std::size_t& /*lfs*/) { return block; }
#endif

// The byte after the last LF in the blocks from `first` up to `stop`, where
// `first` holds an LF and none holds a CR; the search ends at `first` in any case.
inline char* afterLastLF(char* first, char* stop) {
    for (char* block = stop - kBlock;; block -= kBlock) {
        const std::uint64_t lf = findTerminators(block).lf;
        if (lf != 0 || block == first) return block + (63 - std::countl_zero(lf)) + 1;
    }
}

// Moves a line, or a run of lines, back over the CR bytes of the CR LFs before
// it (`to` < `from`). Lines are short and many, so the common sizes are copied
// inline; each chunk is read before anything is written over it.
inline void moveBack(char* to, const char* from, std::size_t count) {
    struct Chunk {
        std::uint64_t low, high;
    };
    if (count < sizeof(Chunk) || count > 8 * sizeof(Chunk)) {  // a run of lines, or a long one
        std::memmove(to, from, count);
        return;
    }
    Chunk last;
    std::memcpy(&last, from + count - sizeof last, sizeof last);
    for (std::size_t at = 0; at + sizeof(Chunk) < count; at += sizeof(Chunk)) {
        Chunk chunk;
        std::memcpy(&chunk, from + at, sizeof chunk);
        std::memcpy(to + at, &chunk, sizeof chunk);
    }
    std::memcpy(to + count - sizeof last, &last, sizeof last);
}

// Bytes of the current line, without terminator. A heading's text streams to
// the console as it comes; only the first four bytes may wait for the test.
void lineBytes(LineState& state, const char* bytes, std::size_t count, Display& display) {
    if (count == 0) return;
    state.inLine = true;
    if (state.kind == LineState::Kind::Plain) return;
    if (state.kind == LineState::Kind::Heading) {
        display.append(bytes, count);
        return;
    }
    const std::size_t wanted = sizeof kHeading - state.prefixLen;
    const std::size_t take = count < wanted ? count : wanted;
    std::memcpy(state.prefix + state.prefixLen, bytes, take);
    state.prefixLen = static_cast<unsigned char>(state.prefixLen + take);
    if (std::memcmp(state.prefix, kHeading, state.prefixLen) != 0) {
        state.kind = LineState::Kind::Plain;
    } else if (state.prefixLen == sizeof kHeading) {
        state.kind = LineState::Kind::Heading;
        display.put('\n');
        display.append(state.prefix, sizeof kHeading);
        display.append(bytes + take, count - take);
    }
}

inline bool isHeading(const char* line, std::size_t length) {
    return length >= sizeof kHeading && std::memcmp(line, kHeading, sizeof kHeading) == 0;
}

// A line that starts and ends inside one read: no state to carry.
inline void showLine(const char* line, std::size_t length, Display& display) {
    if (isHeading(line, length)) {
        display.put('\n');
        display.append(line, length);
    } else {
        display.put('.');
    }
}

void endLine(LineState& state, Display& display) {
    if (state.kind != LineState::Kind::Heading) display.put('.');
    state = LineState{};
}

}  // namespace

void Display::append(const char* bytes, std::size_t count) {
    std::memcpy(data + size, bytes, count);
    size += count;
}

// One pass over the read. The log text is built in place: an LF stays, a lone
// CR becomes LF where it is, and only a CR LF shortens the text, so bytes move
// only after the first CR LF of a read. Which terminator ended a line is taken
// from the bit masks, not from branches on the bytes, so mixed line ends cost
// no more than uniform ones.
std::string_view takeBytes(LineState& state, char* data, std::size_t size, Display& display) {
    if (size == 0) return {};
    char* const end = data + size;
    const bool endsWithCR = end[-1] == '\r';
    char* line = data;  // first byte of the line not taken yet
    if (state.afterCR) {
        state.afterCR = false;
        if (*line == '\n') ++line;  // second half of a CR LF split between two reads
    }
    char* const logBegin = line;
    char* out = line;  // end of the log text so far; never past `line`

    // The log text and the dots are written through char pointers, which may
    // alias anything: the state the loop needs is kept in locals.
    bool lineOpen = state.inLine;
    char* dots = display.data + display.size;
    std::uint64_t lfAfterCR = 0;  // bit 0: the block starts with the LF of a CR LF
    unsigned noCR = 0;            // blocks in a row with line ends but no CR
    char* block = line;
    while (block < end) {
        const char* bytes = block;
        char last[kBlock];
        const bool lastBlock = end - block <= static_cast<std::ptrdiff_t>(kBlock);
        if (lastBlock) {  // the read's last bytes, then NULs, which end no line
            std::memset(last, 0, sizeof last);
            std::memcpy(last, block, static_cast<std::size_t>(end - block));
            bytes = last;
        }
        const Terminators found = findTerminators(bytes);
        if ((found.lf | found.cr) == 0) {  // inside a long line
            lfAfterCR = 0;
            block = lastBlock ? end : block + kBlock;
            continue;
        }
        // A run of blocks with no CR and no '>' holds lines that can only be
        // plain, ended by LF: they are only counted, and their log text is
        // moved back in one piece if a CR LF came before them. A run is tried
        // from the second block in a row with line ends but no CR, so that
        // line ends at random cost few tries; after such a block `line` is
        // at or before this one, and no LF here belongs to a CR before it.
        noCR = found.cr == 0 ? noCR + 1 : 0;
        if (kPlainRuns && noCR > 1 && !lineOpen && *line != '>' && !lastBlock) {
            std::size_t lines = 0;
            char* const next = plainBlocks(block, end, lines);
            noCR = 0;
            if (next != block) {
                char* const after = afterLastLF(block, next);
                if (out != line) moveBack(out, line, static_cast<std::size_t>(after - line));
                out += after - line;
                line = after;
                std::memset(dots, '.', lines);
                dots += lines;
                block = next;
                continue;
            }
        }
        // The LF of a CR LF ends no line of its own: it is skipped, as the
        // byte after its line's CR. Bit 63's CR looks at the next block.
        const std::uint64_t nextStartsLF = !lastBlock && block[kBlock] == '\n';
        const std::uint64_t lfOfCRLF = found.lf & ((found.cr << 1) | lfAfterCR);
        const std::uint64_t crlfNext = (lfOfCRLF >> 1) | (found.cr >> 63 & nextStartsLF) << 63;
        lfAfterCR = found.cr >> 63 & nextStartsLF;
        // The log text written below stays behind `line`, so it never reaches
        // bytes still to be looked at.
        for (std::uint64_t ends = (found.lf | found.cr) & ~lfOfCRLF; ends != 0; ends &= ends - 1) {
            const int at = std::countr_zero(ends);
            char* const stop = block + at;
            const auto length = static_cast<std::size_t>(stop - line);
            if (!lineOpen && !isHeading(line, length)) {
                *dots++ = '.';  // the common case, kept in registers
            } else {
                display.size = static_cast<std::size_t>(dots - display.data);
                if (lineOpen) {  // the line the previous read left open
                    lineBytes(state, line, length, display);
                    endLine(state, display);
                    lineOpen = false;
                } else {
                    showLine(line, length, display);
                }
                dots = display.data + display.size;
            }
            if (out != line) moveBack(out, line, length);
            out += length;
            *out++ = '\n';
            line = stop + 1 + (crlfNext >> at & 1);
        }
        block = lastBlock ? end : block + kBlock;
    }

    display.size = static_cast<std::size_t>(dots - display.data);
    const auto rest = static_cast<std::size_t>(end - line);
    lineBytes(state, line, rest, display);
    if (out != line) moveBack(out, line, rest);
    out += rest;
    state.afterCR = endsWithCR;  // the next read tells whether an LF belongs to this CR
    return {logBegin, static_cast<std::size_t>(out - logBegin)};
}

bool finishInput(LineState& state, Display& display) {
    if (!state.inLine) return false;
    endLine(state, display);
    return true;
}

}  // namespace pipmark
