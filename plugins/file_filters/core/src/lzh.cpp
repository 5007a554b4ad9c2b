// LZHUF coder: binary-tree match finder, adaptive Huffman tree, static position code.
#include "qor/filters/lzh.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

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

// The adaptive Huffman model shared by both directions.
class HuffModel {
public:
    explicit HuffModel(int lookahead)
        : nChar_(256 - kThreshold + lookahead), t_(2 * nChar_ - 1), r_(t_ - 1), freq_(t_ + 1),
          parent_(t_ + nChar_), son_(t_) {
        for (int i = 0; i < nChar_; ++i) {
            freq_[i] = 1;
            son_[i] = i + t_;
            parent_[i + t_] = i;
        }
        for (int i = 0, j = nChar_; j <= r_; i += 2, ++j) {
            freq_[j] = freq_[i] + freq_[i + 1];
            son_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        freq_[t_] = 0xFFFF;
        parent_[r_] = 0;
    }
    int T() const { return t_; }
    int R() const { return r_; }
    int Son(int n) const { return son_[n]; }
    int Parent(int n) const { return parent_[n]; }

    void Update(int symbol) {
        if (freq_[r_] == kMaxFreq) Rebuild();
        int c = parent_[symbol + t_];
        do {
            const unsigned k = ++freq_[c];
            int l = c + 1;
            if (k > freq_[l]) {
                while (k > freq_[++l]) {
                }
                --l;
                freq_[c] = freq_[l];
                freq_[l] = k;
                const int i = son_[c];
                parent_[i] = l;
                if (i < t_) parent_[i + 1] = l;
                const int j = son_[l];
                son_[l] = i;
                parent_[j] = c;
                if (j < t_) parent_[j + 1] = c;
                son_[c] = j;
                c = l;
            }
        } while ((c = parent_[c]) != 0);
    }

private:
    void Rebuild() {
        int j = 0;
        for (int i = 0; i < t_; ++i) {
            if (son_[i] >= t_) {
                freq_[j] = (freq_[i] + 1) / 2;
                son_[j] = son_[i];
                ++j;
            }
        }
        for (int i = 0, jj = nChar_; jj < t_; i += 2, ++jj) {
            const unsigned f = freq_[i] + freq_[i + 1];
            freq_[jj] = f;
            int k = jj - 1;
            while (f < freq_[k])
                --k;
            ++k;
            for (int m = jj; m > k; --m) {
                freq_[m] = freq_[m - 1];
                son_[m] = son_[m - 1];
            }
            freq_[k] = f;
            son_[k] = i;
        }
        for (int i = 0; i < t_; ++i) {
            const int k = son_[i];
            if (k >= t_) {
                parent_[k] = i;
            } else {
                parent_[k] = parent_[k + 1] = i;
            }
        }
    }

    int nChar_, t_, r_;
    std::vector<unsigned> freq_;
    std::vector<int> parent_;
    std::vector<int> son_;
};

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    // l bits (1..16) of c, left-aligned in 16 bits.
    void Put(int l, unsigned c) {
        buf_ = static_cast<std::uint16_t>(buf_ | ((c & 0xFFFF) >> used_));
        used_ += l;
        if (used_ >= 8) {
            out_.push_back(static_cast<std::uint8_t>(buf_ >> 8));
            used_ -= 8;
            if (used_ >= 8) {
                out_.push_back(static_cast<std::uint8_t>(buf_));
                used_ -= 8;
                buf_ = static_cast<std::uint16_t>(c << (l - used_));
            } else {
                buf_ = static_cast<std::uint16_t>(buf_ << 8);
            }
        }
    }
    // Any number of bits, most significant first (codes deeper than 16 levels).
    void PutBits(int l, std::uint32_t bits) {
        while (l > 16) {
            Put(16, (bits >> (l - 16)) & 0xFFFF);
            l -= 16;
        }
        if (l > 0) Put(l, (bits << (16 - l)) & 0xFFFF);
    }
    void Flush() {
        if (used_ > 0) out_.push_back(static_cast<std::uint8_t>(buf_ >> 8));
        used_ = 0;
        buf_ = 0;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint16_t buf_ = 0;
    int used_ = 0;
};

class BitReader {
public:
    BitReader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    int Bit() {
        Fill();
        const int b = (buf_ >> 15) & 1;
        buf_ = static_cast<std::uint16_t>(buf_ << 1);
        --held_;
        return b;
    }
    int Byte() {
        Fill();
        const int b = buf_ >> 8;
        buf_ = static_cast<std::uint16_t>(buf_ << 8);
        held_ -= 8;
        return b;
    }
    // True when more bits were used than the stream holds.
    bool Overrun() const { return pos_ * 8 - static_cast<std::size_t>(held_) > n_ * 8; }

private:
    void Fill() {
        while (held_ <= 8) {
            const unsigned c = pos_ < n_ ? p_[pos_] : 0u;
            ++pos_;
            buf_ = static_cast<std::uint16_t>(buf_ | (c << (8 - held_)));
            held_ += 8;
        }
    }
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    std::uint16_t buf_ = 0;
    int held_ = 0;
};

// The match finder: 256 binary trees over ring positions, one per first byte.
class MatchTree {
public:
    MatchTree(const std::uint8_t* ring, int lookahead)
        : ring_(ring), f_(lookahead), left_(kN + 1), right_(kN + 257), dad_(kN + 1) {
        for (int i = kN + 1; i <= kN + 256; ++i)
            right_[i] = kNil;
        for (int i = 0; i < kN; ++i)
            dad_[i] = kNil;
    }
    int matchLength = 0;
    int matchPosition = 0;

    void Insert(int r) {
        int cmp = 1;
        const std::uint8_t* key = &ring_[r];
        int p = kN + 1 + key[0];
        right_[r] = left_[r] = kNil;
        matchLength = 0;
        for (;;) {
            if (cmp >= 0) {
                if (right_[p] != kNil) {
                    p = right_[p];
                } else {
                    right_[p] = r;
                    dad_[r] = p;
                    return;
                }
            } else {
                if (left_[p] != kNil) {
                    p = left_[p];
                } else {
                    left_[p] = r;
                    dad_[r] = p;
                    return;
                }
            }
            int i = 1;
            for (; i < f_; ++i)
                if ((cmp = key[i] - ring_[p + i]) != 0) break;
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
        left_[r] = left_[p];
        right_[r] = right_[p];
        dad_[left_[p]] = r;
        dad_[right_[p]] = r;
        if (right_[dad_[p]] == p) {
            right_[dad_[p]] = r;
        } else {
            left_[dad_[p]] = r;
        }
        dad_[p] = kNil;
    }

    void Delete(int p) {
        if (dad_[p] == kNil) return;
        int q;
        if (right_[p] == kNil) {
            q = left_[p];
        } else if (left_[p] == kNil) {
            q = right_[p];
        } else {
            q = left_[p];
            if (right_[q] != kNil) {
                do {
                    q = right_[q];
                } while (right_[q] != kNil);
                right_[dad_[q]] = left_[q];
                dad_[left_[q]] = dad_[q];
                left_[q] = left_[p];
                dad_[left_[p]] = q;
            }
            right_[q] = right_[p];
            dad_[right_[p]] = q;
        }
        dad_[q] = dad_[p];
        if (right_[dad_[p]] == p) {
            right_[dad_[p]] = q;
        } else {
            left_[dad_[p]] = q;
        }
        dad_[p] = kNil;
    }

private:
    const std::uint8_t* ring_;
    int f_;
    std::vector<int> left_, right_, dad_;
};

void EncodeSymbol(HuffModel& h, BitWriter& w, int symbol) {
    std::uint32_t bits = 0;
    int len = 0;
    int k = h.Parent(symbol + h.T());
    // walk to the root; each node's parity is one bit, collected from the leaf upwards
    std::uint64_t acc = 0;
    do {
        acc |= static_cast<std::uint64_t>(k & 1) << len;
        ++len;
        k = h.Parent(k);
    } while (k != h.R());
    bits = static_cast<std::uint32_t>(acc);
    if (len <= 32) {
        w.PutBits(len, bits);
    } else { // cannot happen with the frequency limit; kept safe
        for (int i = len - 1; i >= 0; --i)
            w.PutBits(1, static_cast<std::uint32_t>((acc >> i) & 1));
    }
    h.Update(symbol);
}

int DecodeSymbol(HuffModel& h, BitReader& r) {
    int c = h.Son(h.R());
    while (c < h.T())
        c = h.Son(c + r.Bit());
    c -= h.T();
    h.Update(c);
    return c;
}

} // namespace

int LzhLookahead(int compressionCode) {
    if (compressionCode == kLzhCode60) return 60;
    if (compressionCode == kLzhCode14) return 14;
    return 0;
}

std::vector<std::uint8_t> LzhEncode(const std::uint8_t* data, std::size_t size, const LzhParams& params) {
    std::vector<std::uint8_t> out;
    const int f = params.lookahead;
    if (f < 3 || f > 60) return out;
    out.reserve(size / 2 + 16);
    BitWriter w(out);
    HuffModel h(f);
    std::vector<std::uint8_t> ring(kN + f - 1, params.ringFill);
    MatchTree tree(ring.data(), f);
    const auto& pc = Positions();
    std::size_t in = 0;
    int s = 0, r = kN - f;
    int len = 0;
    while (len < f && in < size)
        ring[r + len++] = data[in++];
    for (int i = 1; i <= f; ++i)
        tree.Insert(r - i);
    tree.Insert(r);
    while (len > 0) {
        if (tree.matchLength > len) tree.matchLength = len;
        if (tree.matchLength <= kThreshold) {
            tree.matchLength = 1;
            EncodeSymbol(h, w, ring[r]);
        } else {
            EncodeSymbol(h, w, 255 - kThreshold + tree.matchLength);
            const unsigned pos = static_cast<unsigned>(tree.matchPosition);
            const unsigned hi = pos >> 6;
            w.Put(pc.len[hi], static_cast<unsigned>(pc.code[hi]) << 8);
            w.Put(6, (pos & 0x3F) << 10);
        }
        const int last = tree.matchLength;
        int i = 0;
        for (; i < last && in < size; ++i) {
            const std::uint8_t c = data[in++];
            tree.Delete(s);
            ring[s] = c;
            if (s < f - 1) ring[s + kN] = c;
            s = (s + 1) & (kN - 1);
            r = (r + 1) & (kN - 1);
            tree.Insert(r);
        }
        while (i++ < last) {
            tree.Delete(s);
            s = (s + 1) & (kN - 1);
            r = (r + 1) & (kN - 1);
            if (--len) tree.Insert(r);
        }
    }
    w.Flush();
    return out;
}

bool LzhDecode(const std::uint8_t* stream, std::size_t streamSize, std::uint8_t* out, std::size_t outSize,
               const LzhParams& params) {
    const int f = params.lookahead;
    if (f < 3 || f > 60) return false;
    HuffModel h(f);
    BitReader br(stream, streamSize);
    std::array<std::uint8_t, kN> ring;
    ring.fill(params.ringFill);
    const auto& pc = Positions();
    int r = kN - f;
    std::size_t count = 0;
    while (count < outSize) {
        const int c = DecodeSymbol(h, br);
        if (c < 256) {
            out[count++] = static_cast<std::uint8_t>(c);
            ring[r] = static_cast<std::uint8_t>(c);
            r = (r + 1) & (kN - 1);
        } else {
            int b = br.Byte();
            const int hi = pc.decValue[b];
            int extra = pc.decLen[b] - 2;
            while (extra-- > 0)
                b = (b << 1) + br.Bit();
            const int pos = (hi << 6) | (b & 0x3F);
            const int from = (r - pos - 1) & (kN - 1);
            const int n = c - 255 + kThreshold;
            for (int k = 0; k < n && count < outSize; ++k) {
                const std::uint8_t v = ring[(from + k) & (kN - 1)];
                out[count++] = v;
                ring[r] = v;
                r = (r + 1) & (kN - 1);
            }
        }
        if (br.Overrun()) return false;
    }
    return !br.Overrun();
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

std::vector<std::uint8_t> LzhEncodeBlock(int classCode, std::size_t count, int compressionCode, double min,
                                         double max, const std::function<std::uint8_t(std::size_t)>& getByte,
                                         const std::function<float(std::size_t)>& getFloat) {
    LzhParams p;
    p.lookahead = LzhLookahead(compressionCode);
    if (p.lookahead == 0) p.lookahead = 60;
    std::vector<std::uint8_t> raw;
    if (LzhIsByteClass(classCode)) {
        raw.resize(count);
        std::uint8_t prev = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t v = getByte(i);
            raw[i] = static_cast<std::uint8_t>(v - prev);
            prev = v;
        }
    } else {
        raw.resize(count * 2);
        const double s = LzhEncodeScale(min, max);
        for (std::size_t i = 0; i < count; ++i) {
            const double v = getFloat(i);
            double q = std::trunc((v - min) * s + 0.49);
            // values outside [min, max] would not fit 16 bits; no value at all (NaN or an
            // infinity of either sign) gives the minimum
            if (!(q >= 0) || !std::isfinite(v)) q = 0;
            if (q > 65535) q = 65535;
            const auto u = static_cast<std::uint16_t>(q);
            raw[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
            raw[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
        }
    }
    std::vector<std::uint8_t> stream = LzhEncode(raw.data(), raw.size(), p);
    std::vector<std::uint8_t> block(4 + stream.size());
    const auto l = static_cast<std::uint32_t>(stream.size());
    for (int i = 0; i < 4; ++i)
        block[i] = static_cast<std::uint8_t>(l >> (8 * i));
    if (!stream.empty()) std::memcpy(block.data() + 4, stream.data(), stream.size());
    return block;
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
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(rawSize));
    const bool ok = LzhDecode(data + 4, l, raw.data(), raw.size(), p);
    if (isByte) {
        if (bytesOut) {
            bytesOut->resize(count);
            std::uint8_t prev = 0;
            for (std::size_t i = 0; i < count; ++i) {
                prev = static_cast<std::uint8_t>(prev + raw[i]);
                (*bytesOut)[i] = prev;
            }
        }
    } else if (floatsOut) {
        floatsOut->resize(count);
        const double s = LzhDecodeScale(min, max);
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned q = raw[2 * i] | (raw[2 * i + 1] << 8);
            (*floatsOut)[i] = static_cast<float>(q / s + min);
        }
    }
    if (!ok) return fail("packed block ends before all elements are decoded");
    return true;
}

} // namespace qor::filters
