#include "platform/cd/drive_readiness.h"

#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>
#include <thread>

namespace velunor::platform {
namespace {

constexpr std::chrono::milliseconds kAskInterval{250};

bool becomingReady(const CdIo_t* cdio) {
    if (mmc_test_unit_ready(cdio, 0) == DRIVER_OP_SUCCESS)
        return false;
    cdio_mmc_request_sense_t* sense = nullptr;
    const int bytes = mmc_last_cmd_sense(cdio, &sense);
    const bool spinning = sense && bytes >= 14 && sense->sense_key == 0x02 && sense->asc == 0x04 &&
                          sense->ascq == 0x01;
    cdio_free(sense);
    return spinning;
}

} // namespace

bool waitWhileBecomingReady(const CdIo_t* cdio, std::chrono::milliseconds limit,
                            const std::function<void()>& onAsk) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        const bool spinning = becomingReady(cdio);
        if (onAsk)
            onAsk();
        if (!spinning)
            return true;
        if (std::chrono::steady_clock::now() + kAskInterval > end)
            return false;
        std::this_thread::sleep_for(kAskInterval);
    }
}

} // namespace velunor::platform
