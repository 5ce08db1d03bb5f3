// BoardDxeAnchor: loads, stays resident, does nothing of its own.
#include "ScenarioSupport.h"

namespace scenario {

VOID CheckAnchor() {
  CHECK Check("BoardDxeAnchor.InstallsAndRegistersNothing");
  if (Check.Needs(ANCHOR)) {
    Check.That(mInstalledCount[ANCHOR] == 0,
               Describe().Dec(mInstalledCount[ANCHOR]).Add(" protocol interface(s) installed"));
    UINTN Calls = CountAllCalls(ANCHOR, ANY_PHASE);
    Check.That(Calls == 0, Describe().Dec(Calls).Add(" firmware call(s) recorded"));
  }
}
}  // namespace scenario
