// The built-in jettison demo, the scenario `vessel-host run` uses when it is
// given none. The same text ships as scenarios/jettison.scn (a test keeps the
// two identical).
#include "host/sim/demo_scenario.h"

namespace vh {

const std::string_view kDemoScenario = R"scn(BEGIN_DESC
The jettison demo: the carrier Tamsorel with a dome on each of its six mounts.
The keys 1 to 6 release mounts D1 to D6, one a second from t = 1 s. Each dome
pushes away from the carrier, lights its flare in three steps and deletes
itself 8 s after its release; the run ends when the last dome is gone.
END_DESC

BEGIN_ENVIRONMENT
  START_TIME 0
  FRAME_LENGTH 0.02
END_ENVIRONMENT

BEGIN_SHIPS
Tamsorel:Tamsorel
  POS 0 0 0
  VEL 0 0 0
  AROT 0 0 0
  VROT 0 0 0
END
D1:TSDome1
  ATTACHED 0:0,Tamsorel
END
D2:TSDome2
  ATTACHED 0:1,Tamsorel
END
D3:TSDome3
  ATTACHED 0:2,Tamsorel
END
D4:TSDome1
  ATTACHED 0:3,Tamsorel
END
D5:TSDome3
  ATTACHED 0:4,Tamsorel
END
D6:TSDome2
  ATTACHED 0:5,Tamsorel
END
END_SHIPS

BEGIN_EVENTS
  1 KEY Tamsorel 1
  2 KEY Tamsorel 2
  3 KEY Tamsorel 3
  4 KEY Tamsorel 4
  5 KEY Tamsorel 5
  6 KEY Tamsorel 6
END_EVENTS
)scn";

}  // namespace vh
