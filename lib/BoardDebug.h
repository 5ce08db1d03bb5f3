// Debug messages and assertions of the DEBUG images. In a DEBUG image
// (BOARD_DEBUG_IMAGE defined) a message goes out as a PI status code of type
// EFI_DEBUG_CODE whose extended data is a debug-info record: error level,
// the arguments each widened to a 64-bit slot, and the format string, which
// the platform's status-code handlers format with their BASE_LIST printer.
// The image carries no console or serial code of its own. In a RELEASE image
// both macros expand to nothing: no argument is evaluated and no byte of this
// code is linked.
//
// Formats take the printer's specifiers only: %a (CHAR8 string), %x/%X and
// %u/%d (32 bits), %lx/%lX, %lu/%ld (64 bits), %r (EFI_STATUS), %g
// (EFI_GUID *), %p, %c, %%, with flags and widths; at most twelve arguments.
// The compiler checks each literal format against the arguments given.
#pragma once

#include "uefi/StatusCode.h"

#ifdef BOARD_DEBUG_IMAGE

// The image's FFS file GUID, the caller ID of every status code it reports
// (defined per image by the build).
extern const EFI_GUID gCallerIdGuid;

// Reports one debug message through EFI_STATUS_CODE_PROTOCOL, located on the
// first message and kept; messages made before the platform installs it are
// dropped, as the platform has nowhere to send them yet.
VOID DebugReport(UINT32 ErrorLevel, const CHAR8 *Format, const UINT64 *Arguments, UINTN ArgumentCount);

// Reports "ASSERT <file>(<line>): <expression>" at DEBUG_ERROR and stops the
// image where it stands, for the debugger.
[[noreturn]] VOID DebugAssertFailed(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);

template <typename TYPE>
constexpr UINT64 DebugArgument(TYPE Value) {
  // Signed values are sign-extended, so %d and %ld both read them right.
  return static_cast<UINT64>(Value);
}
template <typename TYPE>
inline UINT64 DebugArgument(TYPE *Pointer) {
  return reinterpret_cast<UINTN>(Pointer);
}

template <typename... ARGUMENTS>
inline VOID DebugPrint(UINT32 ErrorLevel, const CHAR8 *Format, ARGUMENTS... Arguments) {
  const UINT64 Slots[sizeof...(ARGUMENTS) + 1] = {DebugArgument(Arguments)..., 0};
  DebugReport(ErrorLevel, Format, Slots, sizeof...(ARGUMENTS));
}

// The number of argument slots a format uses, as the status-code printer
// reads them; DEBUG_FORMAT_INVALID for a specifier it does not know.
constexpr UINTN DEBUG_FORMAT_INVALID = ~static_cast<UINTN>(0);
constexpr UINTN DebugFormatSlotCount(const CHAR8 *Format) {
  UINTN Slots = 0;
  for (; *Format != '\0'; Format++) {
    if (*Format != '%') {
      continue;
    }
    for (Format++;; Format++) {
      CHAR8 Character = *Format;
      if (Character == '*') {
        Slots++;
      } else if (!(Character == '.' || Character == '-' || Character == '+' || Character == ' ' ||
                   Character == 'l' || Character == 'L' || (Character >= '0' && Character <= '9'))) {
        break;
      }
    }
    switch (*Format) {
      case 'a': case 'x': case 'X': case 'u': case 'd': case 'r': case 'g': case 'p': case 'c':
        Slots++;
        break;
      case '%':
        break;
      default:
        return DEBUG_FORMAT_INVALID;
    }
  }
  return Slots;
}

template <typename... ARGUMENTS>
struct DEBUG_ARGUMENT_LIST {
  static constexpr UINTN Count = sizeof...(ARGUMENTS);
};
template <typename... ARGUMENTS>
DEBUG_ARGUMENT_LIST<ARGUMENTS...> DebugArgumentList(ARGUMENTS...);

#define BOARD_DEBUG_FORMAT_OF(Format, ...) Format
// BOARD_DEBUG(Level, "format", arguments...)
#define BOARD_DEBUG(Level, ...)                                                                         \
  do {                                                                                                  \
    static_assert(DebugFormatSlotCount(BOARD_DEBUG_FORMAT_OF(__VA_ARGS__, 0)) + 1 ==                    \
                      decltype(DebugArgumentList(__VA_ARGS__))::Count,                                  \
                  "debug format and arguments disagree");                                               \
    static_assert(decltype(DebugArgumentList(__VA_ARGS__))::Count <= EFI_DEBUG_INFO_ARGUMENT_COUNT + 1, \
                  "at most twelve debug arguments");                                                    \
    DebugPrint(Level, __VA_ARGS__);                                                                     \
  } while (0)

#define BOARD_ASSERT(Expression)                                  \
  do {                                                            \
    if (!(Expression)) {                                          \
      DebugAssertFailed(__FILE_NAME__, __LINE__, #Expression);    \
    }                                                             \
  } while (0)

// The image's name before each of its messages.
#define DEBUG_PREFIX BOARD_IMAGE_NAME ": "

// ERROR for a failed status, INFO otherwise.
#define DEBUG_LEVEL_OF(Status) (EFI_ERROR(Status) ? DEBUG_ERROR : DEBUG_INFO)

#else

#define BOARD_DEBUG(Level, ...) \
  do {                          \
  } while (0)
#define BOARD_ASSERT(Expression) \
  do {                           \
  } while (0)

#endif
