// LZHUF coder: binary-tree match finder, adaptive Huffman tree, static position code.
#include "qor/filters/lzh.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sys/mman.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qor::filters {
namespace {

constexpr int kN = 4096;
constexpr int kThreshold = 2;
constexpr int kNil = kN;
constexpr unsigned kMaxFreq = 0x8000;

// Static prefix code of the upper 6 bits of a match position: lengths 3,4x3,5x8,6x12,7x24,8x16
// and canonical codes, left-aligned in 8 bits.
struct PositionCode {
    std::array<std::uint8_t, 64> len{};
    std::array<std::uint8_t, 64> code{};
    std::array<std::uint8_t, 256> decValue{};
    std::array<std::uint8_t, 256> decLen{};
    PositionCode() {
        int v = 0;
        const int counts[] = {1, 3, 8, 12, 24, 16};
        for (int l = 3, k = 0; l <= 8; ++l, ++k)
            for (int j = 0; j < counts[k]; ++j)
                len[v++] = static_cast<std::uint8_t>(l);
        unsigned c = 0;
        for (int i = 0; i < 64; ++i) {
            if (i > 0) c = (c + 1) << (len[i] - len[i - 1]);
            code[i] = static_cast<std::uint8_t>(c << (8 - len[i]));
            const int span = 1 << (8 - len[i]);
            for (int b = 0; b < span; ++b) {
                decValue[code[i] + b] = static_cast<std::uint8_t>(i);
                decLen[code[i] + b] = len[i];
            }
        }
    }
};
const PositionCode& Positions() {
    static const PositionCode p;
    return p;
}

constexpr int kMaxChar = 256 - kThreshold + 60;
constexpr int kMaxT = 2 * kMaxChar - 1;

// The adaptive Huffman model shared by both directions. It also keeps the tree's top kTopBits
// levels: each position there knows its depth, its code and the positions above it, and a
// table gives for each pattern of the next kTopBits bits the position reached and its depth
// (the decoder's walk goes on below it through son_). A trade of two leaves leaves the levels'
// shape as it was; a trade that moves a subtree there mends the two ranges of the table and
// the positions that it touches.
constexpr int kTopBits = 8;
constexpr std::uint8_t kDeep = 0xFF; // depth_ of a position below the top levels

class HuffModel {
public:
    HuffModel(int lookahead, bool table)
        : nChar_(256 - kThreshold + lookahead), t_(2 * nChar_ - 1), r_(t_ - 1) {
        track_ = table;
        for (int i = 0; i < nChar_; ++i) {
            freq_[i] = 1;
            son_[i] = i + t_;
            parent_[i + t_] = i;
        }
        for (int i = 0, j = nChar_; j <= r_; i += 2, ++j) {
            freq_[j] = static_cast<std::uint16_t>(freq_[i] + freq_[i + 1]);
            son_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        freq_[t_] = 0xFFFF;
        parent_[r_] = 0;
        if (track_) BuildTable();
    }
    int T() const { return t_; }
    int R() const { return r_; }
    int Son(int n) const { return son_[n]; }
    int Parent(int n) const { return parent_[n]; }

    // The update after coding `symbol`: each node from its leaf to the root counts one more;
    // a node that now outweighs its right neighbour trades places with the last node of its
    // old frequency, and the climb goes on from the new place. Given the positions of the
    // symbol's path: at[0] is the root, at[depth] the leaf's position.
    [[gnu::always_inline]] void Update(int symbol, const std::int16_t* at, int depth) {
        Update(symbol, at, depth, at[depth]);
    }
    // ... and the leaf's position at hand: the first step need not wait for a load of it
    [[gnu::always_inline]] void Update(int symbol, const std::int16_t* at, int depth, int leaf) {
        if (freq_[r_] == kMaxFreq) {
            Rebuild();
            Climb(parent_[symbol + t_]);
            return;
        }
        // the root never trades (the bound past it is out of reach) and counts one more first;
        // the climbs below stop under it
        ++freq_[r_];
        std::intptr_t c = leaf;
        std::intptr_t n = depth;
        // The leaf first, where most trades are: its own test, and a trade of two leaves only
        // changes the places of their symbols.
        unsigned k = static_cast<std::uint16_t>(freq_[c] + 1);
        freq_[c] = static_cast<std::uint16_t>(k);
        int l;
        if (k > freq_[c + 1]) {
            l = TradeLeaf(static_cast<int>(c), k);
        } else {
            // a known path: no dependent loads to climb it
            for (;;) {
                if (--n == 0) return;
                c = at[n];
                k = static_cast<std::uint16_t>(freq_[c] + 1);
                freq_[c] = static_cast<std::uint16_t>(k);
                if (k > freq_[c + 1]) break;
            }
            l = Trade(static_cast<int>(c), k);
        }
        for (;;) {
            // the climb goes on above l; among the top levels l's path is known
            if (depth_[l] != kDeep) {
                at = row_[l].data();
                n = depth_[l] - 1;
                if (n == 0) return;
                c = parent_[l]; // = at[n], one load sooner
            } else {
                int p = parent_[l];
                while (depth_[p] == kDeep) {
                    p = Step(p);
                    p = parent_[p];
                }
                c = p;
                at = row_[p].data();
                n = depth_[p];
                if (n == 0) return;
            }
            for (;;) {
                k = static_cast<std::uint16_t>(freq_[c] + 1);
                freq_[c] = static_cast<std::uint16_t>(k);
                if (k > freq_[c + 1]) break;
                if (--n == 0) return;
                c = at[n];
            }
            l = Trade(static_cast<int>(c), k);
        }
    }

    // The top-levels table: entry = position reached | depth << 16.
    const std::uint32_t* Table() const { return table_.data(); }
    // the son of the position on the table's last level that has code b
    const std::int16_t* Son8() const { return son8_.data(); }
    // the positions from the root down to position p (p among the top levels)
    const std::int16_t* Row(int p) const { return row_[p].data(); }
    // the depth of position p (kDeep below the top levels) and the code that leads to it
    int Depth(int p) const { return depth_[p]; }
    unsigned Code(int p) const { return code_[p]; }

private:
    // the update from node c to the root along the parents
    void Climb(int c) {
        do {
            c = Step(c);
        } while ((c = parent_[c]) != 0);
    }
    // node c counts one more, trading places if it must; its place afterwards is returned
    int Step(int c) {
        const unsigned k = ++freq_[c];
        return k > freq_[c + 1] ? Trade(c, k) : c;
    }
    // node c, now at frequency k, trades places with the last node of frequency k - 1; its
    // new place is returned
    int Trade(int c, unsigned k) { return Trade(c, k, RunEnd(c, k - 1)); }
    // leaf c, now at frequency k, trades places
    [[gnu::always_inline]] int TradeLeaf(int c, unsigned k) {
        const int l = RunEnd(c, k - 1);
        const int j = son_[l];
        if (j < t_) return Trade(c, k, l);
        // two leaves: their symbols change places, nothing else does
        const int i = son_[c];
        freq_[c] = static_cast<std::uint16_t>(k - 1);
        freq_[l] = static_cast<std::uint16_t>(k);
        son_[c] = j;
        son_[l] = i;
        parent_[i] = l;
        parent_[j] = c;
        son8_[code8_[c]] = static_cast<std::int16_t>(j);
        son8_[code8_[l]] = static_cast<std::int16_t>(i);
        return l;
    }
    int Trade(int c, unsigned k, int l) {
        freq_[c] = freq_[l];
        freq_[l] = static_cast<std::uint16_t>(k);
        // an inner node's second son is set without a branch: a leaf's lands in a spare entry
        const int i = son_[c];
        parent_[i] = l;
        parent_[i < t_ ? i + 1 : kSpareParent] = l;
        const int j = son_[l];
        son_[l] = i;
        parent_[j] = c;
        parent_[j < t_ ? j + 1 : kSpareParent] = c;
        son_[c] = j;
        // the last level's copy of the sons follows without a branch (positions elsewhere
        // write to its spare slot)
        son8_[code8_[c]] = static_cast<std::int16_t>(j);
        son8_[code8_[l]] = static_cast<std::int16_t>(i);
        if (track_ && (i < t_ || j < t_) && (depth_[c] < kTopBits || depth_[l] < kTopBits)) Mend(c, l);
        return l;
    }
    // The last node of the run of frequency f that node c ended (freq_ never decreases along
    // the nodes, and the bound past the root ends every run). Runs at a trade are short: 16
    // nodes are compared at once. A table of run ends by frequency would have to be kept up
    // to date at every step of every update, in an array the size of the frequency range.
    int RunEnd(int c, unsigned f) const {
        int p = c + 1;
#ifdef __SSE2__
        const __m128i key = _mm_set1_epi16(static_cast<short>(f));
        for (;;) {
            const auto* q = reinterpret_cast<const __m128i*>(&freq_[p]);
            const unsigned lo =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(q), key)));
            const unsigned hi =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(q + 1), key)));
            const unsigned other = ~(lo | hi << 16);
            if (other != 0) return p + (std::countr_zero(other) >> 1) - 1;
            p += 16;
        }
#else
        while (freq_[p] == f)
            ++p;
        return p - 1;
#endif
    }

    // Positions c and l swapped their subtrees, at least one of them inner, and one of them
    // sits above the table's last level. There its old subtree leaves the top levels and the
    // new one is entered (positions on the last level are ends whatever they hold).
    [[gnu::noinline]] void Mend(int c, int l) {
        if (depth_[c] == depth_[l]) {
            Move(c, l);
            return;
        }
        const bool sc = depth_[c] < kTopBits, sl = depth_[l] < kTopBits;
        if (sc) Unmark(son_[l], depth_[c] + 1);
        if (sl) Unmark(son_[c], depth_[l] + 1);
        if (sc) Fill(c);
        if (sl) Fill(l);
    }
    // Positions c and l at the same depth swapped their subtrees: every position keeps its
    // depth, so the table's two ranges trade their entries (a leaf's range names the leaf's
    // position) and the positions below take their new code and row.
    void Move(int c, int l) {
        const int d = depth_[c];
        const int span = 1 << (kTopBits - d);
        std::uint32_t* ec = &table_[static_cast<std::size_t>(code_[c]) << (kTopBits - d)];
        std::uint32_t* el = &table_[static_cast<std::size_t>(code_[l]) << (kTopBits - d)];
        const bool ic = son_[c] < t_, il = son_[l] < t_;
        if (ic && il) {
            std::swap_ranges(ec, ec + span, el);
        } else if (ic) {
            std::copy(el, el + span, ec);
            std::fill(el, el + span, static_cast<std::uint32_t>(l) | static_cast<std::uint32_t>(d) << 16);
        } else {
            std::copy(ec, ec + span, el);
            std::fill(ec, ec + span, static_cast<std::uint32_t>(c) | static_cast<std::uint32_t>(d) << 16);
        }
        if (d == kTopBits) return;
        if (ic) Recode(c);
        if (il) Recode(l);
    }
    // the positions below p among the top levels take their code and row from p
    void Recode(int p) {
        const int d = depth_[p];
        const int x = son_[p];
        for (int s = 0; s < 2; ++s) {
            const int q = x + s;
            code_[q] = static_cast<std::uint16_t>(code_[p] << 1 | s);
            row_[q] = row_[p];
            row_[q][d + 1] = static_cast<std::int16_t>(q);
            if (d + 1 == kTopBits) {
                code8_[q] = code_[q];
                son8_[code_[q]] = static_cast<std::int16_t>(son_[q]);
            }
            if (son_[q] < t_ && d + 1 < kTopBits) Recode(q);
        }
    }
    // the positions of subtree x (a son value), whose sons sit at depth d, leave the top levels
    void Unmark(int x, int d) {
        if (x >= t_ || d > kTopBits) return;
        depth_[x] = depth_[x + 1] = kDeep;
        code8_[x] = code8_[x + 1] = 1 << kTopBits;
        Unmark(son_[x], d + 1);
        Unmark(son_[x + 1], d + 1);
    }
    // enters the subtree below position p (among the top levels) in the table
    void Fill(int p) {
        const int d = depth_[p];
        const int x = son_[p];
        if (d == kTopBits) {
            code8_[p] = code_[p];
            son8_[code_[p]] = static_cast<std::int16_t>(x);
        }
        if (x >= t_ || d == kTopBits) {
            const int span = 1 << (kTopBits - d);
            std::uint32_t* e = &table_[static_cast<std::size_t>(code_[p]) << (kTopBits - d)];
            const std::uint32_t v = static_cast<std::uint32_t>(p) | static_cast<std::uint32_t>(d) << 16;
            for (int i = 0; i < span; ++i)
                e[i] = v;
            return;
        }
        for (int s = 0; s < 2; ++s) {
            const int q = x + s;
            depth_[q] = static_cast<std::uint8_t>(d + 1);
            code_[q] = static_cast<std::uint16_t>(code_[p] << 1 | s);
            row_[q] = row_[p];
            row_[q][d + 1] = static_cast<std::int16_t>(q);
            Fill(q);
        }
    }
    void BuildTable() {
        std::fill(depth_.begin(), depth_.end(), kDeep);
        std::fill(code8_.begin(), code8_.end(), static_cast<std::uint16_t>(1 << kTopBits));
        depth_[r_] = 0;
        code_[r_] = 0;
        row_[r_][0] = static_cast<std::int16_t>(r_);
        Fill(r_);
    }

    void Rebuild() {
        // the leaves, halved, keep their order of frequency
        std::array<std::uint16_t, kMaxChar> lf;
        std::array<int, kMaxChar> ls;
        int n = 0;
        for (int i = 0; i < t_; ++i) {
            if (son_[i] >= t_) {
                lf[n] = static_cast<std::uint16_t>((freq_[i] + 1) / 2);
                ls[n] = son_[i];
                ++n;
            }
        }
        // The nodes are laid out in order of frequency, merging the leaves with the inner
        // nodes, which join the first two nodes not yet joined and come out in order too; an
        // inner node goes after every node it does not outweigh. Inner node m can be formed
        // once positions 2m and 2m + 1 are laid, which is always before its own place.
        std::array<std::uint16_t, kMaxChar> inner;
        int li = 0, mi = 0, made = 0;
        for (int p = 0; p < t_; ++p) {
            while (made < nChar_ - 1 && 2 * made + 1 < p) {
                inner[made] = static_cast<std::uint16_t>(freq_[2 * made] + freq_[2 * made + 1]);
                ++made;
            }
            if (li < nChar_ && (mi == made || lf[li] <= inner[mi])) {
                freq_[p] = lf[li];
                son_[p] = ls[li];
                ++li;
            } else {
                freq_[p] = inner[mi];
                son_[p] = 2 * mi;
                ++mi;
            }
        }
        for (int i = 0; i < t_; ++i) {
            const int k = son_[i];
            if (k >= t_) {
                parent_[k] = i;
            } else {
                parent_[k] = parent_[k + 1] = i;
            }
        }
        if (track_) BuildTable();
    }

    int nChar_, t_, r_;
    bool track_ = false;
    // frequencies (at most kMaxFreq; the one past the root is a bound no node reaches, and
    // 16 spare entries follow it for RunEnd)
    std::array<std::uint16_t, kMaxT + 1 + 16> freq_{};
    // the parent of each node and the place of each leaf, and a spare entry for Trade
    static constexpr int kSpareParent = kMaxT + kMaxChar;
    std::array<int, kMaxT + kMaxChar + 1> parent_{};
    std::array<int, kMaxT> son_{};
    // the top levels: depth (kDeep below them), code and path of each position there
    std::array<std::uint8_t, kMaxT> depth_{};
    std::array<std::uint16_t, kMaxT> code_{};
    std::array<std::array<std::int16_t, 16>, kMaxT> row_{};
    std::array<std::uint32_t, 1 << kTopBits> table_{};
    // The sons of the positions on the table's last level, by their code, so that the decoder
    // reads them by the bits it looked up rather than through the position (one load less
    // before a walk below the table); and each position's code there (the spare slot past
    // them for positions elsewhere).
    std::array<std::uint16_t, kMaxT> code8_{};
    std::array<std::int16_t, (1 << kTopBits) + 1> son8_{};
};

// Bits most significant first, gathered in 64 bits and written out a chunk at a time.
class BitWriter {
public:
    using Sink = std::function<void(const std::uint8_t*, std::size_t)>;
    explicit BitWriter(const Sink& sink) : sink_(sink) {}
    // the low l bits (1..32) of v
    void Put(int l, std::uint32_t v) {
        acc_ |= static_cast<std::uint64_t>(v) << (64 - held_ - l);
        held_ += l;
        if (held_ >= 32) {
            if (used_ + 4 > sizeof buf_) Drain();
            const auto w = static_cast<std::uint32_t>(acc_ >> 32);
            buf_[used_] = static_cast<std::uint8_t>(w >> 24);
            buf_[used_ + 1] = static_cast<std::uint8_t>(w >> 16);
            buf_[used_ + 2] = static_cast<std::uint8_t>(w >> 8);
            buf_[used_ + 3] = static_cast<std::uint8_t>(w);
            used_ += 4;
            acc_ <<= 32;
            held_ -= 32;
        }
    }
    // the last bits, padded with zeros to a whole byte
    void Flush() {
        if (used_ + 4 > sizeof buf_) Drain();
        while (held_ > 0) {
            buf_[used_++] = static_cast<std::uint8_t>(acc_ >> 56);
            acc_ <<= 8;
            held_ -= 8;
        }
        held_ = 0;
        Drain();
    }

private:
    void Drain() {
        if (used_ > 0) sink_(buf_, used_);
        used_ = 0;
    }
    const Sink& sink_;
    std::uint64_t acc_ = 0;
    int held_ = 0;
    std::size_t used_ = 0;
    std::uint8_t buf_[1 << 16];
};

// Bits most significant first from a 64-bit buffer; bytes past the end read as zeros.
class BitReader {
public:
    BitReader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    // at least 57 bits held afterwards
    void Refill() {
        if (pos_ + 8 <= n_) {
            std::uint64_t w;
            std::memcpy(&w, p_ + pos_, 8);
            if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
            buf_ |= w >> held_;
            pos_ += static_cast<std::size_t>((63 - held_) >> 3);
            held_ |= 56;
            return;
        }
        while (held_ <= 56) {
            const std::uint64_t c = pos_ < n_ ? p_[pos_] : 0u;
            ++pos_;
            buf_ |= c << (56 - held_);
            held_ += 8;
        }
    }
    unsigned Peek(int l) const { return static_cast<unsigned>(buf_ >> (64 - l)); }
    void Skip(int l) {
        buf_ <<= l;
        held_ -= l;
    }
    int Bit() {
        if (held_ == 0) Refill();
        const int b = static_cast<int>(buf_ >> 63);
        buf_ <<= 1;
        --held_;
        return b;
    }
    // True when more bits were used than the stream holds.
    bool Overrun() const { return pos_ * 8 - static_cast<std::size_t>(held_) > n_ * 8; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    std::uint64_t buf_ = 0;
    int held_ = 0;
};

// The match finder: 256 binary trees over ring positions, one per first byte. Strings are
// compared eight bytes at a time; the ring carries 8 spare bytes for that.
class MatchTree {
public:
    MatchTree(const std::uint8_t* ring, int lookahead)
        : ring_(ring), f_(lookahead), headMask_(lookahead > 9 ? ~0ull : ~0ull << (72 - 8 * lookahead)) {
        for (int i = kN + 1; i <= kN + 256; ++i)
            kid_[i][1] = kNil;
        for (int i = 0; i < kN; ++i)
            dad_[i] = kNil;
    }
    int matchLength = 0;
    int matchPosition = 0;

    void Insert(int r) {
        const std::uint8_t* key = &ring_[r];
        // a node's string stays as it was while the node is in the tree, so its bytes 1..8
        // are kept beside it: most steps of the descent compare those alone
        const std::uint64_t head = Head(key);
        head_[r] = head;
        int p = kN + 1 + key[0];
        kid_[r][0] = kid_[r][1] = kNil;
        matchLength = 0;
        bool right = true;
        for (;;) {
            // the side is an index, not a branch: on data without structure it is a coin toss
            std::int16_t& next = kid_[p][right];
            if (next == kNil) {
                next = static_cast<std::int16_t>(r);
                dad_[r] = static_cast<std::int16_t>(p);
                return;
            }
            p = next;
            const std::uint64_t other = head_[p];
            int i;
            if (head != other) {
                // the first differing byte decides, as the most significant one
                right = head > other;
                i = 1 + (std::countl_zero(head ^ other) >> 3);
            } else {
                const std::uint8_t* o = &ring_[p];
                i = 9;
                while (i < f_) {
                    std::uint64_t a, b;
                    std::memcpy(&a, key + i, 8);
                    std::memcpy(&b, o + i, 8);
                    const std::uint64_t x = a ^ b;
                    if (x != 0) {
                        i += std::countr_zero(x) >> 3;
                        break;
                    }
                    i += 8;
                }
                if (i < f_) right = key[i] > o[i];
            }
            if (i >= f_) i = f_;
            if (i > kThreshold) {
                const int pos = ((r - p) & (kN - 1)) - 1;
                if (i > matchLength) {
                    matchPosition = pos;
                    if ((matchLength = i) >= f_) break;
                } else if (i == matchLength && pos < matchPosition) {
                    matchPosition = pos;
                }
            }
        }
        // a full-length match: r takes p's place in the tree
        dad_[r] = dad_[p];
        kid_[r] = kid_[p];
        dad_[kid_[p][0]] = static_cast<std::int16_t>(r);
        dad_[kid_[p][1]] = static_cast<std::int16_t>(r);
        auto& up = kid_[dad_[p]];
        up[up[1] == p] = static_cast<std::int16_t>(r);
        dad_[p] = kNil;
    }

    void Delete(int p) {
        if (dad_[p] == kNil) return;
        int q;
        if (kid_[p][1] == kNil) {
            q = kid_[p][0];
        } else if (kid_[p][0] == kNil) {
            q = kid_[p][1];
        } else {
            q = kid_[p][0];
            if (kid_[q][1] != kNil) {
                do {
                    q = kid_[q][1];
                } while (kid_[q][1] != kNil);
                kid_[dad_[q]][1] = kid_[q][0];
                dad_[kid_[q][0]] = dad_[q];
                kid_[q][0] = kid_[p][0];
                dad_[kid_[p][0]] = static_cast<std::int16_t>(q);
            }
            kid_[q][1] = kid_[p][1];
            dad_[kid_[p][1]] = static_cast<std::int16_t>(q);
        }
        dad_[q] = dad_[p];
        auto& up = kid_[dad_[p]];
        up[up[1] == p] = static_cast<std::int16_t>(q);
        dad_[p] = kNil;
    }

private:
    const std::uint8_t* ring_;
    int f_;
    // bytes 1..8 of a string (those of its first f) as a big-endian number: numbers compare as
    // the strings do
    std::uint64_t Head(const std::uint8_t* key) const {
        std::uint64_t h;
        std::memcpy(&h, key + 1, 8);
        if constexpr (std::endian::native == std::endian::little) h = __builtin_bswap64(h);
        return h & headMask_;
    }
    std::uint64_t headMask_;
    // the left [0] and right [1] son of each node
    std::array<std::array<std::int16_t, 2>, kN + 257> kid_{};
    std::array<std::int16_t, kN + 257> dad_{};
    std::array<std::uint64_t, kN> head_{};
};

void EncodeSymbol(HuffModel& h, BitWriter& w, int symbol) {
    const int leaf = h.Parent(symbol + h.T());
    const int depth = h.Depth(leaf);
    if (depth != kDeep) {
        // among the top levels the code and the path are kept
        w.Put(depth, h.Code(leaf));
        h.Update(symbol, h.Row(leaf), depth);
        return;
    }
    // below them: climb to them, each node's parity one bit, collected from the leaf upwards
    std::int16_t up[kMaxT];
    int n = 0;
    std::uint64_t acc = 0;
    int k = leaf;
    do {
        up[n] = static_cast<std::int16_t>(k);
        acc |= static_cast<std::uint64_t>(k & 1) << n;
        ++n;
        k = h.Parent(k);
    } while (h.Depth(k) == kDeep);
    const int top = h.Depth(k);
    // the frequency limit keeps codes far shorter than 64 bits
    const std::uint64_t code = static_cast<std::uint64_t>(h.Code(k)) << n | acc;
    const int len = top + n;
    if (len > 32) w.Put(len - 32, static_cast<std::uint32_t>(code >> 32));
    w.Put(std::min(len, 32), static_cast<std::uint32_t>(code));
    std::int16_t path[kMaxT + 16];
    std::memcpy(path, h.Row(k), 16 * sizeof path[0]);
    for (int i = 1; i <= n; ++i)
        path[top + i] = up[n - i];
    h.Update(symbol, path, len);
}

// The LZSS parse and its coding. `Next(c)` gives the next input byte (false at the end).
// The entropy coder of the parse: a token is a literal byte (below 256) or a match symbol
// (256 and above) with its position in the upper 16 bits.
class TokenCoder {
public:
    TokenCoder(int lookahead, const BitWriter::Sink& sink) : h_(lookahead, true), w_(sink) {}
    void Code(std::uint32_t token) {
        const int symbol = static_cast<int>(token & 0xFFFF);
        EncodeSymbol(h_, w_, symbol);
        if (symbol >= 256) {
            const auto& pc = Positions();
            const unsigned pos = token >> 16;
            const unsigned hi = pos >> 6;
            w_.Put(pc.len[hi] + 6,
                   ((static_cast<unsigned>(pc.code[hi]) >> (8 - pc.len[hi])) << 6) | (pos & 0x3F));
        }
    }
    void Finish() { w_.Flush(); }

private:
    HuffModel h_;
    BitWriter w_;
};

// The LZSS parse: `Next(c)` gives the next input byte (false at the end), `emit(token)` takes
// each token in order. It does not depend on the coder's model.
template <class Source, class Emit> void Parse(Source& src, int f, std::uint8_t ringFill, Emit&& emit) {
    std::vector<std::uint8_t> ring(kN + f - 1 + 8, ringFill);
    auto tree = std::make_unique<MatchTree>(ring.data(), f);
    int s = 0, r = kN - f;
    int len = 0;
    std::uint8_t c = 0;
    while (len < f && src.Next(c))
        ring[r + len++] = c;
    for (int i = 1; i <= f; ++i)
        tree->Insert(r - i);
    tree->Insert(r);
    bool more = true;
    while (len > 0) {
        if (tree->matchLength > len) tree->matchLength = len;
        if (tree->matchLength <= kThreshold) {
            tree->matchLength = 1;
            emit(ring[r]);
        } else {
            emit(static_cast<std::uint32_t>(255 - kThreshold + tree->matchLength) |
                 (static_cast<std::uint32_t>(tree->matchPosition) << 16));
        }
        const int last = tree->matchLength;
        int i = 0;
        for (; i < last && more && (more = src.Next(c)); ++i) {
            tree->Delete(s);
            ring[s] = c;
            if (s < f - 1) ring[s + kN] = c;
            s = (s + 1) & (kN - 1);
            r = (r + 1) & (kN - 1);
            tree->Insert(r);
        }
        while (i++ < last) {
            tree->Delete(s);
            s = (s + 1) & (kN - 1);
            r = (r + 1) & (kN - 1);
            if (--len) tree->Insert(r);
        }
    }
}

// ---- The parse on several threads --------------------------------------------------------
// Every input offset goes into the match tree of its first byte, and the 256 trees never meet:
// the offsets whose first byte belongs to one group of trees can be matched on a thread of
// their own. Each share keeps its own copy of the ring and makes, in the one-thread parse's
// order, the deletions and insertions that touch its trees, so it finds at each of its offsets
// exactly the match the one-thread parse finds. Where the tokens start depends only on those
// matches; a third thread picks them and codes them.
constexpr int kShares = 2;
using ShareOf = std::array<std::uint8_t, 256>;

// The matches of one share: for each of its offsets, the match length in the low 16 bits and
// the match position in the upper 16, as the one-thread parse would find them.
class TreeShare {
public:
    static constexpr std::size_t kBlock = 1 << 15; // offsets per block at most
    TreeShare(int f, std::uint8_t ringFill, const ShareOf& shareOf, int me)
        : f_(f), fill_(ringFill), shareOf_(shareOf), me_(static_cast<std::uint8_t>(me)),
          ring_(kN + f - 1 + 8, ringFill), tree_(std::make_unique<MatchTree>(ring_.data(), f)),
          mine_(kBlock) {}

    // The steps of offsets first .. first + count - 1 (count <= kBlock). `bytes` holds the
    // input from offset `first` on: n bytes, count + f - 1 of them unless the input ends sooner.
    void Run(std::size_t first, const std::uint8_t* bytes, std::size_t n, std::size_t count,
             std::uint32_t* found) {
        // the share's offsets, found without a branch per offset (it would mispredict)
        std::size_t m = 0;
        for (std::size_t i = 0; i < count; ++i) {
            mine_[m] = static_cast<std::uint32_t>(i);
            m += shareOf_[bytes[i]] == me_;
        }
        std::size_t k = 0;
        if (first == 0 && count > 0) {
            std::memcpy(&ring_[kN - static_cast<std::size_t>(f_)], bytes,
                        std::min<std::size_t>(static_cast<std::size_t>(f_), n));
            if (shareOf_[fill_] == me_) {
                // the ring's fill before the input: inserted nearest first, leaving oldest first
                for (int o = -1; o >= -f_; --o)
                    tree_->Insert(Pos(o));
                for (int o = -f_; o <= -1; ++o)
                    alive_[tail_++ & kAliveMask] = o;
            }
            if (m > 0 && mine_[0] == 0) found[k++] = Insert(0);
        }
        for (; k < m; ++k) {
            const std::size_t i = mine_[k];
            const auto j = static_cast<std::int64_t>(first + i);
            // the share's nodes whose place the steps up to j have taken leave first
            const std::int64_t lastOut = j - (kN - f_ + 1);
            while (head_ != tail_ && alive_[head_ & kAliveMask] <= lastOut)
                tree_->Delete(Pos(alive_[head_++ & kAliveMask]));
            WriteThrough(j, first, bytes, n);
            found[i] = Insert(j);
        }
        WriteThrough(static_cast<std::int64_t>(first + count) - 1, first, bytes, n);
    }

private:
    // ring position of the string at input offset o (the fill before the input: -f .. -1)
    int Pos(std::int64_t o) const { return static_cast<int>((kN - f_ + o) & (kN - 1)); }
    std::uint32_t Insert(std::int64_t o) {
        tree_->Insert(Pos(o));
        alive_[tail_++ & kAliveMask] = o;
        return static_cast<std::uint32_t>(tree_->matchLength) |
               (static_cast<std::uint32_t>(tree_->matchPosition) << 16);
    }
    // The ring as the one-thread parse has it after step j: step t (from 1) writes input byte
    // t + f - 1, while there is one, over the string of offset t - 1 - N + f that just left.
    void WriteThrough(std::int64_t j, std::size_t first, const std::uint8_t* bytes, std::size_t n) {
        const std::int64_t last = std::min<std::int64_t>(j, static_cast<std::int64_t>(first + n) - f_);
        for (std::int64_t t = written_ + 1; t <= last;) {
            const auto pos = static_cast<std::size_t>((t - 1) & (kN - 1));
            const auto run = static_cast<std::size_t>(
                std::min<std::int64_t>(last - t + 1, kN - static_cast<std::int64_t>(pos)));
            const std::uint8_t* from = bytes + (t + f_ - 1 - static_cast<std::int64_t>(first));
            std::memcpy(&ring_[pos], from, run);
            // the copy of the ring's start past its end, for compares that run over the end
            if (pos < static_cast<std::size_t>(f_ - 1))
                std::memcpy(&ring_[pos + kN], from, std::min(run, static_cast<std::size_t>(f_ - 1) - pos));
            t += static_cast<std::int64_t>(run);
        }
        written_ = std::max(written_, j);
    }
    static constexpr std::size_t kAliveMask = 2 * kN - 1;
    int f_;
    std::uint8_t fill_;
    const ShareOf& shareOf_;
    std::uint8_t me_;
    std::vector<std::uint8_t> ring_;
    std::unique_ptr<MatchTree> tree_;
    std::vector<std::uint32_t> mine_;
    // the share's nodes in the tree, oldest first (offsets; fewer than N at any time)
    std::array<std::int64_t, 2 * kN> alive_{};
    std::size_t head_ = 0, tail_ = 0;
    std::int64_t written_ = 0; // the steps whose ring byte is in place
};

// Trees go to the shares by the first bytes of the input's start: the most frequent first,
// each to the share with the least work so far (a tree of n nodes costs about n log n).
ShareOf SplitTrees(const std::uint8_t* bytes, std::size_t n) {
    std::array<std::uint64_t, 256> count{};
    for (std::size_t i = 0; i < n; ++i)
        ++count[bytes[i]];
    std::array<int, 256> order;
    for (int b = 0; b < 256; ++b)
        order[b] = b;
    const auto cost = [&](int b) { return count[b] * std::bit_width(count[b]); };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return cost(a) > cost(b); });
    ShareOf shareOf{};
    std::array<std::uint64_t, kShares> load{};
    for (const int b : order) {
        const auto least = std::min_element(load.begin(), load.end()) - load.begin();
        shareOf[b] = static_cast<std::uint8_t>(least);
        load[least] += cost(b);
    }
    return shareOf;
}

// Blocks of input in flight between the reader (the calling thread, which is also share 0),
// the other shares and the coder. At most kSlots blocks are held, whatever the input size.
class ParsePipe {
public:
    static constexpr std::size_t kSteps = TreeShare::kBlock;
    static constexpr std::size_t kSlots = 4;
    struct Slot {
        std::vector<std::uint8_t> bytes; // from the block's first offset on
        std::size_t count = 0;           // offsets of the block
        bool last = false;
        std::array<std::vector<std::uint32_t>, kShares> found;
    };
    explicit ParsePipe(int f) {
        for (auto& s : slots_) {
            s.bytes.reserve(kSteps + static_cast<std::size_t>(f) - 1);
            for (auto& v : s.found)
                v.resize(kSteps);
        }
    }
    Slot& At(std::size_t k) { return slots_[k % kSlots]; }

    // the reader: waits until block k may be filled; false once the pipe has stopped
    bool Free(std::size_t k) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return stopped_ || coded_ + kSlots > k; });
        return !stopped_;
    }
    void Filled(std::size_t k) { Set(filled_, k); }
    // share w: waits until block k is filled
    bool Filled(std::size_t k, int) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return stopped_ || filled_ > k; });
        return !stopped_;
    }
    void Parsed(int w, std::size_t k) { Set(parsed_[w], k); }
    // the coder: waits until every share has parsed block k
    bool Parsed(std::size_t k) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] {
            return stopped_ ||
                   std::all_of(parsed_.begin(), parsed_.end(), [&](std::size_t p) { return p > k; });
        });
        return !stopped_;
    }
    void Coded(std::size_t k) { Set(coded_, k); }
    void Stop() {
        std::lock_guard lock(m_);
        stopped_ = true;
        cv_.notify_all();
    }
    ShareOf shareOf{};

private:
    void Set(std::size_t& counter, std::size_t k) {
        std::lock_guard lock(m_);
        counter = k + 1;
        cv_.notify_all();
    }
    std::array<Slot, kSlots> slots_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t filled_ = 0, coded_ = 0;
    std::array<std::size_t, kShares> parsed_{};
    bool stopped_ = false;
};

// The coder's side: picks the tokens of the one-thread parse from the shares' matches.
class TokenPicker {
public:
    explicit TokenPicker(int f) : f_(static_cast<std::size_t>(f)) {}
    template <class Emit>
    void Pick(std::size_t first, const ParsePipe::Slot& b, const ShareOf& shareOf, Emit&& emit) {
        while (at_ < first + b.count) {
            const std::size_t i = at_ - first;
            const std::uint8_t c = b.bytes[i];
            const std::uint32_t m = b.found[shareOf[c]][i];
            // the bytes left from here, up to f (the block holds f - 1 past its offsets)
            const std::size_t len = std::min(f_, b.bytes.size() - i);
            const std::size_t l = std::min<std::size_t>(m & 0xFFFF, len);
            if (l <= static_cast<std::size_t>(kThreshold)) {
                emit(c);
                ++at_;
            } else {
                emit(static_cast<std::uint32_t>(255 - kThreshold + l) | (m & 0xFFFF0000u));
                at_ += l;
            }
        }
    }

private:
    std::size_t f_;
    std::size_t at_ = 0;
};

// Inputs from this size on are parsed by kShares threads, one of them the calling thread,
// while another thread codes.
constexpr std::size_t kThreadedFrom = 1 << 16;

// The threaded encode; false when the threads could not be had (nothing has been read then).
template <class Source> bool EncodeThreaded(Source& src, const LzhParams& params, TokenCoder& coder) {
    const int f = params.lookahead;
    ParsePipe pipe(f);
    std::array<std::unique_ptr<TreeShare>, kShares> shares;
    for (int w = 0; w < kShares; ++w)
        shares[w] = std::make_unique<TreeShare>(f, params.ringFill, pipe.shareOf, w);
    std::exception_ptr coderError;
    {
        std::vector<std::thread> threads;
        // stops the pipe unless the reading ended normally, then waits for the threads
        struct Join {
            ParsePipe& pipe;
            std::vector<std::thread>& threads;
            bool done = false;
            ~Join() {
                if (!done) pipe.Stop();
                for (auto& t : threads)
                    t.join();
            }
        } join{pipe, threads};
        try {
            threads.reserve(kShares);
            for (int w = 1; w < kShares; ++w)
                threads.emplace_back([&pipe, &shares, w] {
                    for (std::size_t k = 0; pipe.Filled(k, w); ++k) {
                        auto& b = pipe.At(k);
                        const bool last = b.last; // the slot is refilled once parsed and coded
                        shares[w]->Run(k * ParsePipe::kSteps, b.bytes.data(), b.bytes.size(), b.count,
                                       b.found[w].data());
                        pipe.Parsed(w, k);
                        if (last) break;
                    }
                });
            threads.emplace_back([&] {
                try {
                    TokenPicker picker(f);
                    for (std::size_t k = 0; pipe.Parsed(k); ++k) {
                        auto& b = pipe.At(k);
                        picker.Pick(k * ParsePipe::kSteps, b, pipe.shareOf,
                                    [&](std::uint32_t t) { coder.Code(t); });
                        const bool last = b.last;
                        pipe.Coded(k);
                        if (last) {
                            coder.Finish();
                            break;
                        }
                    }
                } catch (...) {
                    coderError = std::current_exception();
                    pipe.Stop();
                }
            });
        } catch (const std::system_error&) {
            return false; // Join stops and joins the threads that did start
        }
        // the reader, one block ahead of share 0
        const std::size_t ahead = static_cast<std::size_t>(f) - 1;
        std::vector<std::uint8_t> carry;
        bool ended = false;
        const auto fill = [&](std::size_t k) {
            if (!pipe.Free(k)) return false;
            auto& b = pipe.At(k);
            b.bytes = carry;
            if (!ended) {
                const std::size_t want = ParsePipe::kSteps + ahead - carry.size();
                b.bytes.resize(ParsePipe::kSteps + ahead);
                const std::size_t got = src.Read(b.bytes.data() + carry.size(), want);
                ended = got < want;
                b.bytes.resize(carry.size() + got);
            }
            const std::size_t n = b.bytes.size();
            b.count = std::min(n, ParsePipe::kSteps);
            b.last = ended && n <= ParsePipe::kSteps;
            carry.assign(b.bytes.begin() + static_cast<std::ptrdiff_t>(b.count), b.bytes.end());
            if (k == 0) pipe.shareOf = SplitTrees(b.bytes.data(), b.count);
            pipe.Filled(k);
            return true;
        };
        if (fill(0)) {
            for (std::size_t k = 0;; ++k) {
                const bool last = pipe.At(k).last;
                if (!last && !fill(k + 1)) break;
                auto& b = pipe.At(k);
                shares[0]->Run(k * ParsePipe::kSteps, b.bytes.data(), b.bytes.size(), b.count,
                               b.found[0].data());
                pipe.Parsed(0, k);
                if (last) break;
            }
        }
        join.done = true;
    }
    if (coderError) std::rethrow_exception(coderError);
    return true;
}

template <class Source>
void EncodeStream(Source& src, std::size_t size, const LzhParams& params, const BitWriter::Sink& sink) {
    auto coder = std::make_unique<TokenCoder>(params.lookahead, sink);
    if (size >= kThreadedFrom && EncodeThreaded(src, params, *coder)) return;
    Parse(src, params.lookahead, params.ringFill, [&](std::uint32_t t) { coder->Code(t); });
    coder->Finish();
}

struct RawSource {
    const std::uint8_t* p;
    const std::uint8_t* end;
    bool Next(std::uint8_t& c) {
        if (p == end) return false;
        c = *p++;
        return true;
    }
    // up to n bytes; fewer only at the end
    std::size_t Read(std::uint8_t* to, std::size_t n) {
        n = std::min(n, static_cast<std::size_t>(end - p));
        if (n > 0) std::memcpy(to, p, n);
        p += n;
        return n;
    }
};

// Decodes a stream a chunk at a time into a window that keeps the 4096 bytes before the chunk.
class StreamDecoder {
public:
    static constexpr std::size_t kChunk = 1 << 16;
    StreamDecoder(const std::uint8_t* stream, std::size_t n, const LzhParams& params)
        : h_(params.lookahead, true), br_(stream, n), win_(kN + kChunk) {
        std::memset(win_.data(), params.ringFill, kN);
    }
    // Decodes n (<= kChunk) bytes; Data() points to them. On a stream that ends early it
    // returns false and `done` counts the bytes that were decoded before.
    bool Next(std::size_t n, std::size_t& done) {
        if (started_) std::memmove(win_.data(), win_.data() + last_, kN);
        started_ = true;
        std::uint8_t* o = win_.data() + kN;
        std::size_t k = 0;
        for (; pending_ > 0 && k < n; --pending_, ++k)
            o[k] = *(o + k - dist_); // k < dist_: a byte of the window before o
        const int t = h_.T();
        const auto& pc = Positions();
        // the positions of the symbol's path, root first (a path is shorter than the node count)
        std::int16_t path[kMaxT + 16];
        const std::uint32_t* table = h_.Table();
        const std::int16_t* son8 = h_.Son8();
        // the reader in locals, which stay in registers: the model's stores cannot reach them
        BitReader br = br_;
        br.Refill();
        unsigned next = br.Peek(kTopBits);
        while (k < n) {
            const std::uint32_t e = table[next];
            const int at = static_cast<int>(e & 0xFFFF);
            int d = static_cast<int>(e >> 16);
            br.Skip(d);
            // within the table the path is the position's row; below it, the walk adds to it
            const std::int16_t* walked = h_.Row(at);
            int leaf = at;
            // on the table's last level the son comes by the bits themselves
            int c;
            if (d == kTopBits)
                c = son8[next];
            else
                c = h_.Son(at);
            if (c < t) {
                // the update does not read the leaf's own entry of the path: one bit below
                // the table (most walks) the row above serves
                leaf = c + static_cast<int>(br.Peek(1)); // 57 bits held, at most kTopBits used
                br.Skip(1);
                ++d;
                c = h_.Son(leaf);
                if (c < t) {
                    std::memcpy(path, walked, 16 * sizeof path[0]);
                    path[d] = static_cast<std::int16_t>(leaf);
                    walked = path;
                    do {
                        leaf = c + br.Bit();
                        path[++d] = static_cast<std::int16_t>(leaf);
                        c = h_.Son(leaf);
                    } while (c < t);
                }
            }
            c -= t;
            // the output before the update: fewer values are kept across it
            if (c < 256) {
                o[k++] = static_cast<std::uint8_t>(c);
            } else {
                br.Refill();
                const unsigned v = br.Peek(16);
                const int b = static_cast<int>(v >> 8);
                const int l = pc.decLen[b];
                const std::size_t pos =
                    (static_cast<std::size_t>(pc.decValue[b]) << 6) | ((v >> (10 - l)) & 0x3F);
                br.Skip(l + 6);
                dist_ = pos + 1;
                std::size_t m = static_cast<std::size_t>(c - 255 + kThreshold);
                const std::size_t room = n - k;
                pending_ = m > room ? m - room : 0;
                if (m > room) m = room;
                const std::uint8_t* from = o + k - dist_;
                for (std::size_t j = 0; j < m; ++j)
                    o[k + j] = from[j];
                k += m;
            }
            h_.Update(c, walked, d, leaf);
            if (br.Overrun()) {
                br_ = br;
                done = k;
                last_ = k;
                return false;
            }
            // the next lookup from the bits still held, so that it need not wait for the
            // refill: a symbol took at most 36 of the 57 (codes stay under 24 bits, as the
            // counts stop at 0x8000, and a match adds 14)
            next = br.Peek(kTopBits);
            br.Refill();
        }
        br_ = br;
        done = k;
        last_ = n;
        return true;
    }
    std::uint8_t* Data() { return win_.data() + kN; }

private:
    HuffModel h_;
    BitReader br_;
    std::vector<std::uint8_t> win_;
    std::size_t pending_ = 0, dist_ = 1, last_ = 0;
    bool started_ = false;
};

} // namespace

int LzhLookahead(int compressionCode) {
    if (compressionCode == kLzhCode60) return 60;
    if (compressionCode == kLzhCode14) return 14;
    return 0;
}

std::vector<std::uint8_t> LzhEncode(const std::uint8_t* data, std::size_t size, const LzhParams& params) {
    std::vector<std::uint8_t> out;
    if (params.lookahead < 3 || params.lookahead > 60) return out;
    out.reserve(size / 2 + 16);
    RawSource src{data, data + size};
    const BitWriter::Sink sink = [&](const std::uint8_t* p, std::size_t n) {
        out.insert(out.end(), p, p + n);
    };
    EncodeStream(src, size, params, sink);
    return out;
}

bool LzhDecode(const std::uint8_t* stream, std::size_t streamSize, std::uint8_t* out, std::size_t outSize,
               const LzhParams& params) {
    if (params.lookahead < 3 || params.lookahead > 60) return false;
    auto dec = std::make_unique<StreamDecoder>(stream, streamSize, params);
    for (std::size_t at = 0; at < outSize;) {
        const std::size_t n = std::min(outSize - at, StreamDecoder::kChunk);
        std::size_t done = 0;
        const bool ok = dec->Next(n, done);
        if (done > 0) std::memcpy(out + at, dec->Data(), done);
        if (!ok) return false;
        at += n;
    }
    return true;
}

double LzhEncodeScale(double min, double max) {
    double range = max - min;
    if (!(range > 0) || !std::isfinite(range)) range = 1;
    int e = 0;
    std::frexp(65534.0 / range, &e);
    return std::ldexp(1.0, e - 1);
}

double LzhDecodeScale(double min, double max) {
    if (min == max) return 0.5;
    return LzhEncodeScale(min, max);
}

namespace {

std::uint16_t Quantise(double v, double min, double s) {
    double q = std::trunc((v - min) * s + 0.49);
    // values outside [min, max] would not fit 16 bits; no value at all (NaN or an infinity of
    // either sign) gives the minimum
    if (!(q >= 0) || !std::isfinite(v)) q = 0;
    if (q > 65535) q = 65535;
    return static_cast<std::uint16_t>(q);
}

// The coded byte sequence of the element front end, made a piece at a time from `get(i)`.
template <class Get> class ElementSource {
public:
    ElementSource(bool isByte, std::size_t count, double min, double max, Get get)
        : isByte_(isByte), count_(count), min_(min), scale_(isByte ? 1 : LzhEncodeScale(min, max)),
          get_(get) {}
    bool Next(std::uint8_t& c) {
        if (pos_ == end_ && !Refill()) return false;
        c = buf_[pos_++];
        return true;
    }
    // up to n bytes; fewer only at the end
    std::size_t Read(std::uint8_t* to, std::size_t n) {
        std::size_t got = 0;
        while (got < n && (pos_ < end_ || Refill())) {
            const std::size_t k = std::min(n - got, end_ - pos_);
            std::memcpy(to + got, buf_ + pos_, k);
            pos_ += k;
            got += k;
        }
        return got;
    }

private:
    bool Refill() {
        const std::size_t n = std::min<std::size_t>(count_ - next_, kPiece);
        if (n == 0) return false;
        if (isByte_) {
            for (std::size_t j = 0; j < n; ++j) {
                const auto v = static_cast<std::uint8_t>(get_(next_ + j));
                buf_[j] = static_cast<std::uint8_t>(v - prev_);
                prev_ = v;
            }
            end_ = n;
        } else {
            for (std::size_t j = 0; j < n; ++j) {
                const std::uint16_t q = Quantise(get_(next_ + j), min_, scale_);
                buf_[2 * j] = static_cast<std::uint8_t>(q);
                buf_[2 * j + 1] = static_cast<std::uint8_t>(q >> 8);
            }
            end_ = 2 * n;
        }
        next_ += n;
        pos_ = 0;
        return true;
    }
    static constexpr std::size_t kPiece = 4096;
    bool isByte_;
    std::size_t count_, next_ = 0, pos_ = 0, end_ = 0;
    double min_, scale_;
    Get get_;
    std::uint8_t prev_ = 0;
    std::uint8_t buf_[2 * kPiece];
};

// Large element arrays are touched page by page; on Linux, large pages cut the cost of that
// (a hint the system may ignore).
void PreferLargePages(void* p, std::size_t n) {
#ifdef __linux__
    constexpr std::uintptr_t kLarge = std::uintptr_t(1) << 21;
    if (n < 4 * kLarge) return;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = (a + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t to = (a + n) & ~(kLarge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

LzhParams BlockParams(int compressionCode) {
    LzhParams p;
    p.lookahead = LzhLookahead(compressionCode);
    if (p.lookahead == 0) p.lookahead = 60;
    return p;
}

} // namespace

std::vector<std::uint8_t> LzhEncodeBlock(int classCode, std::size_t count, int compressionCode, double min,
                                         double max, const std::function<std::uint8_t(std::size_t)>& getByte,
                                         const std::function<float(std::size_t)>& getFloat) {
    const bool isByte = LzhIsByteClass(classCode);
    std::vector<std::uint8_t> block(4);
    const BitWriter::Sink sink = [&](const std::uint8_t* p, std::size_t n) {
        block.insert(block.end(), p, p + n);
    };
    if (isByte) {
        ElementSource src(true, count, min, max, [&](std::size_t i) -> double { return getByte(i); });
        EncodeStream(src, isByte ? count : 2 * count, BlockParams(compressionCode), sink);
    } else {
        ElementSource src(false, count, min, max, [&](std::size_t i) -> double { return getFloat(i); });
        EncodeStream(src, isByte ? count : 2 * count, BlockParams(compressionCode), sink);
    }
    const auto l = static_cast<std::uint32_t>(block.size() - 4);
    for (int i = 0; i < 4; ++i)
        block[i] = static_cast<std::uint8_t>(l >> (8 * i));
    return block;
}

void LzhAppendBlock(std::string& out, int classCode, std::size_t count, int compressionCode, double min,
                    double max, const std::uint8_t* bytes, const float* floats, std::size_t spare) {
    // the stream goes into pieces first: one copy at the end costs less memory than a string
    // that doubles while it grows
    constexpr std::size_t kPieceSize = std::size_t(1) << 20;
    std::vector<std::vector<std::uint8_t>> pieces;
    std::size_t total = 0;
    const BitWriter::Sink sink = [&](const std::uint8_t* p, std::size_t n) {
        total += n;
        while (n > 0) {
            if (pieces.empty() || pieces.back().size() == kPieceSize) {
                pieces.emplace_back();
                pieces.back().reserve(kPieceSize);
            }
            auto& b = pieces.back();
            const std::size_t k = std::min(n, kPieceSize - b.size());
            b.insert(b.end(), p, p + k);
            p += k;
            n -= k;
        }
    };
    const bool isByte = LzhIsByteClass(classCode);
    if (isByte) {
        ElementSource src(true, count, min, max, [bytes](std::size_t i) -> double { return bytes[i]; });
        EncodeStream(src, isByte ? count : 2 * count, BlockParams(compressionCode), sink);
    } else {
        ElementSource src(false, count, min, max, [floats](std::size_t i) -> double { return floats[i]; });
        EncodeStream(src, isByte ? count : 2 * count, BlockParams(compressionCode), sink);
    }
    out.reserve(out.size() + 4 + total + spare);
    const auto l = static_cast<std::uint32_t>(total);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(l >> (8 * i)));
    for (auto& b : pieces) {
        out.append(reinterpret_cast<const char*>(b.data()), b.size());
        std::vector<std::uint8_t>().swap(b);
    }
}

bool LzhDecodeBlock(int classCode, std::size_t count, int compressionCode, double min, double max,
                    const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* bytesOut,
                    std::vector<float>* floatsOut, std::string* error, std::size_t* blockSize) {
    auto fail = [&](const char* m) {
        if (error) *error = m;
        return false;
    };
    LzhParams p;
    p.lookahead = LzhLookahead(compressionCode);
    if (p.lookahead == 0) return fail("unknown compression code");
    if (size < 4) return fail("packed block cut before its length");
    const std::uint32_t l =
        data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    if (l > size - 4) return fail("packed block length runs past the end of the file");
    if (blockSize) *blockSize = 4 + static_cast<std::size_t>(l);
    const bool isByte = LzhIsByteClass(classCode);
    // a stream bit yields at most 6 bytes (a 60-byte match costs 10 bits or more): a count the
    // stream cannot hold is refused before anything is allocated
    const std::uint64_t rawSize = isByte ? count : 2ull * count;
    if (rawSize > 48ull * l + 64) return fail("packed block too short for its element count");
    std::uint8_t* bo = nullptr;
    float* fo = nullptr;
    if (isByte && bytesOut) {
        bytesOut->reserve(count);
        PreferLargePages(bytesOut->data(), count);
        bytesOut->resize(count);
        bo = bytesOut->data();
    } else if (!isByte && floatsOut) {
        floatsOut->reserve(count);
        PreferLargePages(floatsOut->data(), count * sizeof(float));
        floatsOut->resize(count);
        fo = floatsOut->data();
    }
    const double s = LzhDecodeScale(min, max);
    const auto dec = std::make_unique<StreamDecoder>(data + 4, l, p);
    // the coded bytes a piece at a time; once the stream has failed the rest count as zeros
    bool ok = true;
    std::uint8_t prev = 0;
    std::vector<std::uint8_t> zeros;
    for (std::size_t at = 0; at < rawSize;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(rawSize - at, StreamDecoder::kChunk));
        const std::uint8_t* raw;
        if (ok) {
            std::size_t done = 0;
            ok = dec->Next(n, done);
            if (!ok) std::memset(dec->Data() + done, 0, n - done);
            raw = dec->Data();
        } else {
            zeros.resize(n);
            raw = zeros.data();
        }
        if (bo) {
            for (std::size_t i = 0; i < n; ++i) {
                prev = static_cast<std::uint8_t>(prev + raw[i]);
                bo[at + i] = prev;
            }
        } else if (fo) {
            float* f = fo + at / 2;
            for (std::size_t i = 0; i < n / 2; ++i)
                f[i] = static_cast<float>((raw[2 * i] | (raw[2 * i + 1] << 8)) / s + min);
        }
        at += n;
    }
    if (!ok) return fail("packed block ends before all elements are decoded");
    return true;
}

} // namespace qor::filters
