// 32-bit Windows callers may enter the DLL with a stack aligned to 4 bytes
// only: the vector kernels must still work with every stack skew.
#include <gtest/gtest.h>

#include "api.h"
#include "util.h"

namespace {

// Calls the cdecl function fn(a, b, c) with the stack pointer aligned to 16
// bytes and then lowered by `skew` bytes.
int callSkewed(void* fn, void* a, void* b, int c, int skew)
{
    struct {
        void* fn;
        void* a;
        void* b;
        int c, skew;
    } call = {fn, a, b, c, skew};
    void* p = &call;
    int result;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl 16(%%ecx), %%esp\n\t"
        "pushl 12(%%ecx)\n\t"
        "pushl 8(%%ecx)\n\t"
        "pushl 4(%%ecx)\n\t"
        "call *(%%ecx)\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "+c"(p)
        :
        : "esi", "edx", "memory", "cc");
    return result;
}

TEST(StackAlignment, KernelsRunWithEverySkew)
{
    Image src(300, 40, 24);
    for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = (uint8_t)(i * 7);
    Image grey8(300, 40, 8);
    for (size_t i = 0; i < grey8.pixels.size(); ++i) grey8.pixels[i] = (uint8_t)(i * 13);
    for (int kind = 1; kind <= 3; ++kind) {
        std::vector<uint8_t> reference;
        for (int skew : {0, 4, 8, 12}) {
            Image out(450, 61, 24);
            ImageBlock t{};
            t.width = 450;
            t.bits = 24;
            t.stride = out.stride;
            t.data = out.pixels.data();
            ASSERT_EQ(1, pix().memMode(&t, 1.5, 1.5, kind));
            ImageBlock b = src.block();
            b.height = 20;
            b.byteCount = 20 * b.stride;
            ASSERT_EQ(1, callSkewed((void*)pix().append, &b, nullptr, 0, skew)) << kind << " " << skew;
            b.data += 20 * b.stride;
            ASSERT_EQ(1, callSkewed((void*)pix().last, &b, nullptr, 0, skew)) << kind << " " << skew;
            if (reference.empty()) reference = out.pixels;
            EXPECT_EQ(reference, out.pixels) << "kind " << kind << " skew " << skew;
        }
    }
    for (int skew : {0, 4, 8, 12}) {
        std::vector<uint8_t> bits(40 * 40);
        ImageBlock s = grey8.block();
        ImageBlock t{300, 40, 1, (int32_t)bits.size(), 40, nullptr, bits.data()};
        EXPECT_EQ(1, callSkewed((void*)pix().grayToBw, &s, &t, 3, skew)) << skew;
    }
}

}  // namespace
