#include "Startup.h"

#include "DecodeHelper.h"
#include "MemoryBudget.h"
#include "OpenGLAvailability.h"
#include "ProcessHeap.h"
#include "SoftwareRendering.h"
#include "StartupSteps.h"

namespace startup {

void prepare_process()
{
    bound_allocator_arenas();
    if (software_rendering::in_use())
        use_huge_page_heap();
    request_opengl_from_environment();
    startup_steps::note("process prepared");
}

void prepare_window(int pictures)
{
    MemoryBudget::program();
    if (pictures > 0) {
        decode_helpers::prepare(pictures);
        startup_steps::note("helpers' starter asked for");
    }
}

} // namespace startup
