// The virtual scanner with the fuzzer in the line: any read of a pipe may
// fail, deliver nothing, deliver less than the scanner sent, or deliver bytes
// of the fuzzer's (status records with any state, error and announced block
// size; replies and blocks out of order); a write may fail. Once the
// fuzzer's bytes are used up the scanner answers alone.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "model_host.h"

namespace pxfuzz {

class ScriptedHost : public pxtest::ModelHost {
public:
    explicit ScriptedHost(FuzzedDataProvider* in) : in_(in) {}
    bool Read(pxscan::DevHandle h, void* b, uint32_t n, uint32_t* got) override
    {
        *got = 0;
        if (in_->remaining_bytes() == 0) return model.Read(h, b, n, got);
        switch (in_->ConsumeIntegralInRange(0, 9)) {
        case 0: return false;  // the read fails
        case 1: return true;   // nothing arrives
        case 2: {              // less than the scanner sent
            bool ok = model.Read(h, b, n, got);
            *got = in_->ConsumeIntegralInRange<uint32_t>(0, *got);
            return ok;
        }
        case 3: {  // bytes of the fuzzer's, any length up to the request
            uint32_t len = in_->ConsumeIntegralInRange<uint32_t>(0, n);
            std::string bytes = in_->ConsumeBytesAsString(std::min<size_t>(len, 64));
            memset(b, 0, len);
            memcpy(b, bytes.data(), std::min<size_t>(bytes.size(), len));
            *got = len;
            return true;
        }
        case 4: {  // a status record announcing a block of any size, in any state
            if (n < 8) return model.Read(h, b, n, got);
            uint8_t raw[8];
            model.Read(h, raw, 8, got);
            raw[0] = in_->ConsumeIntegral<uint8_t>();
            raw[1] = in_->ConsumeIntegral<uint8_t>();
            raw[2] = in_->ConsumeIntegral<uint8_t>();
            uint32_t available = in_->ConsumeBool() ? in_->ConsumeIntegralInRange<uint32_t>(0, 70000)
                                                    : in_->ConsumeIntegral<uint32_t>();
            for (int i = 0; i < 4; ++i) raw[4 + i] = uint8_t(available >> (8 * i));
            memcpy(b, raw, 8);
            *got = 8;
            return true;
        }
        default: return model.Read(h, b, n, got);
        }
    }
    bool Write(pxscan::DevHandle h, const void* b, uint32_t n, uint32_t* done) override
    {
        if (in_->remaining_bytes() && in_->ConsumeIntegralInRange(0, 15) == 0) {
            *done = 0;
            return false;
        }
        return model.Write(h, b, n, done);
    }

private:
    FuzzedDataProvider* in_;
};

}  // namespace pxfuzz
