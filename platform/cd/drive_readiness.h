// Waiting for a drive whose disc is still spinning up.
//
// Right after a disc goes in, a drive answers "not ready, becoming ready"
// (sense 02/04/01) for a few seconds. The kernel's sr driver retries its own
// ioctls (the table of contents, the catalogue number) through that, but a
// command sent through CDROM_SEND_PACKET (CD-Text, ISRCs, READ CD) fails at
// once. So before such commands the drive is asked with TEST UNIT READY until
// it is ready, no longer than a limit.
#ifndef VELUNOR_PLATFORM_CD_DRIVE_READINESS_H
#define VELUNOR_PLATFORM_CD_DRIVE_READINESS_H

#include <cdio/cdio.h>
#include <chrono>
#include <functional>

namespace velunor::platform {

// How long a spinning-up disc is waited for at most: as long as the sr
// driver retries its own commands (ten times, 2 s apart).
inline constexpr std::chrono::milliseconds kSpinUpLimit{20000};

// Asks the drive behind cdio with TEST UNIT READY every quarter of a second
// while it says it is becoming ready, for at most `limit`, calling onAsk
// after each question. True unless it was still becoming ready at the end;
// any other answer (ready, no disc, a driver that sends no commands, as for
// an image) ends the wait at once with true, and the command that follows
// gives its own answer.
bool waitWhileBecomingReady(const CdIo_t* cdio, std::chrono::milliseconds limit,
                            const std::function<void()>& onAsk = {});

} // namespace velunor::platform

#endif
