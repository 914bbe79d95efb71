/*
 * Carries out the early start in two calls, one for the process-wide settings and the workers, one
 * for the decoding helpers.
 */
#include "Startup.h"

#include "DecodeHelper.h"
#include "OpenGLAvailability.h"
#include "ProcessHeap.h"
#include "SoftwareRendering.h"
#include "StartupSteps.h"

namespace startup {

std::unique_ptr<Workers> prepare_process()
{
    bound_allocator_arenas();
    if (software_rendering::in_use())
        use_huge_page_heap();
    request_opengl_from_environment();
    auto workers = std::make_unique<Workers>();
    startup_steps::note("process prepared");
    return workers;
}

void prepare_window(int pictures)
{
    // With no pictures, no helper is asked for and no step noted.
    if (pictures > 0) {
        decode_helpers::prepare(pictures);
        startup_steps::note("helpers' starter asked for");
    }
}

} // namespace startup
