// Jobs of the interactive program: a loaded mesh becomes a UVJob, which a
// detached compute thread hands to the unwrap core; the core's stage names
// land in a 32-slot message ring on the way. When the core returns, the
// thread publishes the job as the current one under uv_job_lock, builds its
// draw arrays there, and frees the job it replaced outside the lock.
//
// What holds: at most one job computes (a start is refused while
// uv_computing is set); uv_current_job only ever names a job whose result
// has both arrays; a file that does not load (or holds no polygon) is
// reported and leaves the current job as it was; a job is freed only by the
// thread that replaced it, after the main thread can no longer reach it;
// every value a Jyv file writes into the live settings lies in the core's
// range for its entry, and no file turns VALIDATE or EXTRADEBUG on.
#include "app/uv_app.h"

#include "base/c_base.h"

#include <cstdio>
#include <cstring>
#include <ctime>

OMutex uv_job_lock = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};
UVJob* uv_current_job = nullptr;
bool uv_computing = false;
bool uv_compute_running = false;
double uv_compute_timer = 0.0;
UVStageMessage uv_stage_messages[UV_STAGE_MESSAGE_COUNT] = {};
uint32_t uv_stage_message_next = 0;
MvSetting* uv_settings_table = nullptr;
uint32_t uv_settings_count = 0;

namespace {

constexpr double kFractionUnit = 4294967295.0;
constexpr uint64_t kNanoseconds = 1000000000;

} // namespace

void uv_time_read(uint32_t* whole, uint32_t* fraction)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t counter = uint64_t(now.tv_sec) * kNanoseconds + uint64_t(now.tv_nsec);
    *whole = static_cast<uint32_t>(counter / kNanoseconds);
    // Below 10^9 times 2^32: fits 64 bits.
    *fraction = static_cast<uint32_t>(counter % kNanoseconds * 4294967295u / kNanoseconds);
}

double uv_time_between(uint32_t whole, uint32_t fraction, uint32_t earlier_whole,
                       uint32_t earlier_fraction)
{
    return (double(fraction) - double(earlier_fraction)) / kFractionUnit +
           (double(whole) - double(earlier_whole));
}

void uv_stage_message_push(const char* text, void* /*job*/)
{
    o_mutex_lock(&uv_job_lock);
    UVStageMessage& slot = uv_stage_messages[uv_stage_message_next % UV_STAGE_MESSAGE_COUNT];
    slot.text = text;
    slot.timer = 0.0f;
    uv_stage_message_next = (uv_stage_message_next + 1) % UV_STAGE_MESSAGE_COUNT;
    o_mutex_unlock(&uv_job_lock);
}

void uv_job_free(UVJob* job)
{
    if (job == nullptr)
        return;
    uv_mesh_free(&job->mesh);
    mv_unwrap_result_free(&job->result);
    c_mem_free(job, __FILE__, __LINE__);
}

bool uv_job_start(const char* path)
{
    if (path == nullptr)
        return false;
    o_mutex_lock(&uv_job_lock);
    // The core keeps global state: one unwrap at a time in the process. The
    // core reads every entry of its table, so a shorter one would be overrun.
    if (uv_computing || uv_settings_table == nullptr || uv_settings_count < MV_SETTINGS_COUNT) {
        o_mutex_unlock(&uv_job_lock);
        return false;
    }
    // A Jyv file may carry settings in its meta data; they are untrusted.
    // The loader takes each into its range and leaves the two debugging
    // switches as the user set them: validation prints a report after every
    // stage and writes a dump, EXTRADEBUG changes the cutting, neither of
    // which a file someone sent should switch on.
    UVMesh mesh{};
    UVLoadReport report{};
    if (!uv_mesh_load_report(&mesh, path, uv_settings_table, uv_settings_count, &report)) {
        uv_job_load_failed(path, &report);
        o_mutex_unlock(&uv_job_lock);
        return false;
    }

    uint64_t settings_bytes = uint64_t(uv_settings_count) * sizeof(MvSetting);
    static_assert(sizeof(UVJob) % alignof(MvSetting) == 0);
    UVJob* job =
        static_cast<UVJob*>(c_mem_malloc(sizeof(UVJob) + settings_bytes, __FILE__, __LINE__));
    memset(job, 0, sizeof(UVJob));
    job->mesh = mesh;
    job->compute_time = 0.0;
    job->settings = reinterpret_cast<MvSetting*>(job + 1);
    memcpy(job->settings, uv_settings_table, settings_bytes);
    size_t length = strnlen(path, sizeof(job->path) - 1);
    memcpy(job->path, path, length);
    job->path[length] = 0;
    job->validator_skip = 0;

    uv_computing = true;
    uv_compute_running = true;
    // Detached: nothing keeps or joins the thread; it frees its start block.
    if (!o_thread_start(uv_compute_thread, job)) {
        uv_computing = false;
        uv_compute_running = false;
        uv_job_free(job);
        o_mutex_unlock(&uv_job_lock);
        printf("UV Error: could not start a thread to compute %s\n", path);
        return false;
    }
    o_mutex_unlock(&uv_job_lock);
    return true;
}

void uv_compute_thread(void* data)
{
    UVJob* job = static_cast<UVJob*>(data);
    o_mutex_lock(&uv_job_lock);
    uv_compute_timer = 0.0;
    o_mutex_unlock(&uv_job_lock);

    // Per-reference normals harden the edges across which they differ.
    const UVMesh& mesh = job->mesh;
    MvEdgeInput edges{};
    const MvEdgeInput* edge_input = uv_mesh_edge_input(&mesh, &edges);

    uint32_t start_whole = 0, start_fraction = 0, end_whole = 0, end_fraction = 0;
    uv_time_read(&start_whole, &start_fraction);
    mv_unwrap(&job->result, true, mesh.refs, mesh.ref_count, mesh.vertices, mesh.vertex_count,
              edge_input, &job->validator_skip, job->settings);
    uv_time_read(&end_whole, &end_fraction);
    job->compute_time = uv_time_between(end_whole, end_fraction, start_whole, start_fraction);

    // A run stopped by the abort hook has no arrays: showing or saving it
    // would read through NULL, so it is dropped and the current job stays.
    UVJob* replaced = job;
    o_mutex_lock(&uv_job_lock);
    if (job->result.uv != nullptr && job->result.polygon_class != nullptr) {
        replaced = uv_current_job;
        uv_current_job = job;
        uv_draw_result_build(job, &job->result);
    }
    uv_computing = false;
    o_mutex_unlock(&uv_job_lock);

    // Every reader takes the lock and now finds the new job.
    uv_job_free(replaced);
    o_mutex_lock(&uv_job_lock);
    uv_compute_running = false;
    o_mutex_unlock(&uv_job_lock);
}
