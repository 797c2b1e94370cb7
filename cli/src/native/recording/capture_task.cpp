/*
 * Records a page by moving screencast frames from the browser into two bounded queues, one drained
 * by the video encoder and one by the contact-sheet worker on a pool thread. Closing a queue is
 * the signal in both directions: the capture closes it when no more frames come, a consumer closes
 * it when it ends. The capture starts its consumers, seeds them with the initial picture, starts
 * the screencast and collects until stopped. It then winds down the browser side before it waits
 * for the consumers' results, and the video replaces its target last.
 */
#include "cli/src/native/recording/capture_task.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "cli/src/native/browser/time_limit.hpp"
#include "cli/src/native/cdp/client.hpp"
#include "cli/src/native/recording/contact_sheet.hpp"
#include "cli/src/native/recording/cursor_overlay.hpp"
#include "cli/src/native/recording/encoder.hpp"
#include "cli/src/native/recording/task_result.hpp"
#include "cli/src/runtime/runtime.hpp"
#include "cli/src/util/base64.hpp"
#include "cli/src/util/env.hpp"

namespace corvane::recording {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

namespace {

// Applied to each limited command separately, not to the teardown as a whole.
constexpr auto kTeardownLimit = std::chrono::seconds(2);
// Also a marker: run() compares the error text with this and with kSheetStopped to choose its
// cleanup, so the hand-offs have to return these exact strings.
constexpr std::string_view kEncoderStopped = "Recording encoder stopped unexpectedly";
constexpr std::string_view kSheetStopped = "Contact sheet analyzer stopped unexpectedly";

double wall_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Accepts a null pointer, so a json::member lookup that found nothing can be passed straight in.
double number_or_zero(const Json* value) { return value && value->is_number() ? value->get<double>() : 0.0; }

// Hands a frame to the contact sheet without waiting.
Result<void> offer_to_sheet(SheetQueue* queue, const FramePtr& frame) {
  // No queue means that no contact sheet was asked for, which counts as success.
  if (!queue) return {};
  switch (queue->try_send(frame)) {
    case runtime::TrySend::sent: return {};
    case runtime::TrySend::closed: return fail(std::string(kSheetStopped));
    case runtime::TrySend::full:
      return fail(fmt::format("Contact sheet analyzer fell behind by more than {} buffered frames",
                              kFrameQueueCapacity));
  }
  return {};
}

// A full queue drops the frame: the encoder's ticks show the next one.
Result<void> offer_to_encoder(FrameQueue& queue, const FramePtr& frame) {
  if (queue.try_send(frame) == runtime::TrySend::closed) return fail(std::string(kEncoderStopped));
  return {};
}

// ffmpeg may exit with success having written nothing; a written video
// takes the target's place.
Result<void> keep_video(connection::OutputFile& video) {
  const std::string path = video.path().string();
  std::error_code error;
  // Measured on the temporary before close() puts it in the target's place, so an empty result
  // does not replace an existing file. The messages still name the final path.
  const auto size = std::filesystem::file_size(video.unfinished_path(), error);
  if (error) return fail(fmt::format("Recording wrote no video: {}: {}", path, error.message()));
  if (size == 0) return fail(fmt::format("Recording wrote no video: {} is empty", path));
  if (auto closed = video.close(); !closed)
    return fail(fmt::format("Failed to save recording {}: {}", path, closed.error()));
  return {};
}

// The encoder task closes its queue when it ends, so the capture's next
// hand-off sees it.
awaitable<Result<EncodedFrames>> run_encoder(std::string path, std::uint32_t fps, std::shared_ptr<FrameQueue> queue,
                                             boost::asio::thread_pool* pool) {
  // A destructor, so the queue is closed on each way out: a normal return, an exception, or the
  // coroutine being destroyed after a cancel.
  struct CloseOnExit {
    FrameQueue& queue;
    ~CloseOnExit() { queue.close(); }
  } closing{*queue};
  // The queue pointer is copied, not moved, because `closing` still refers to the queue when this
  // coroutine ends.
  auto encoding = encode_stream(std::move(path), fps, queue, *pool);
  co_return co_await std::move(encoding);
}

awaitable<Result<std::uint64_t>> run_sheet_worker(std::shared_ptr<SheetQueue> queue, double threshold,
                                                  std::string path, boost::asio::thread_pool* pool,
                                                  std::stop_token runtime_stopping) {
  // The lambda owns copies of all it uses, so the pool thread does not depend on this coroutine's
  // frame; the worker's path reference points at the lambda's copy.
  auto working = runtime::run_blocking(*pool, [queue, threshold, path, runtime_stopping] {
    return run_contact_sheet_worker(*queue, threshold, path, runtime_stopping);
  });
  co_return co_await std::move(working);
}

// The state of one capture. Its member coroutines work through `this`, so the object has to stay
// in place until run() has finished; run_capture keeps it in its own coroutine frame.
struct Capture {
  Capture(CaptureTaskArgs a, boost::asio::thread_pool* p) : args(std::move(a)), pool(p) {}
  // A capture dropped midway (the engine going) still lets its consumers end:
  // the worker thread waits on its queue until that closes.
  ~Capture() {
    encoder_queue->close();
    if (sheet_queue) sheet_queue->close();
  }

  CaptureTaskArgs args;
  boost::asio::thread_pool* pool;
  std::shared_ptr<FrameQueue> encoder_queue = std::make_shared<FrameQueue>(kFrameQueueCapacity);
  // Null without a contact sheet. run() sets it together with sheet_worker.
  std::shared_ptr<SheetQueue> sheet_queue;
  TaskWithResult<Result<EncodedFrames>> encoder;
  std::optional<TaskWithResult<Result<std::uint64_t>>> sheet_worker;
  // Starts at 1 because the initial picture takes index 0.
  std::uint64_t next_index = 1;

  // The order matters: the screencast is stopped and the overlays are removed while the session
  // still exists, and the detach comes last. Results are ignored, so one failed step does not keep
  // the next from running.
  awaitable<void> teardown() {
    auto& client = args.client;
    client->unsubscribe_session(args.session_id);
    auto stopping = client->send_command_no_params("Page.stopScreencast", args.session_id);
    auto limited = browser::with_time_limit(std::move(stopping), kTeardownLimit);
    (void)co_await std::move(limited);
    auto removing = remove_cursor_overlays(client, args.cursor_overlays);
    co_await std::move(removing);
    auto detaching = detach_capture_session(client, args.session_id);
    co_await std::move(detaching);
  }

  // The initial picture: the encoder waits for room, the sheet does not.
  awaitable<Result<void>> seed_recording_outputs() {
    // Index 0 and an elapsed time of zero put this picture at the very start of the recording,
    // ahead of any screencast frame.
    auto frame = std::make_shared<const CapturedVideoFrame>(CapturedVideoFrame{
        0, wall_clock_seconds(), args.initial.width, args.initial.height, args.initial.png, {}, Clock::now()});
    // Waits for room instead of dropping, so the video is sure to be offered its first picture;
    // false means that the encoder has already closed the queue.
    auto sending = encoder_queue->send(frame);
    if (!co_await std::move(sending)) co_return fail(std::string(kEncoderStopped));
    if (auto offered = offer_to_sheet(sheet_queue.get(), frame); !offered) co_return offered;
    // Counted after both hand-offs succeeded, whereas screencast frames are counted before theirs.
    args.captured_frames_counter->fetch_add(1);
    co_return Result<void>{};
  }

  awaitable<Result<void>> on_screencast_frame(const Json& params, Clock::time_point loop_start) {
    // This "sessionId" is the screencast's own frame number, not the protocol session in
    // args.session_id. The browser holds back further frames until earlier ones are acknowledged,
    // so the reply goes out before decoding, and even a frame that cannot be decoded does not
    // stall the stream.
    const Json* ack = json::member(params, "sessionId");
    // Takes integers that fit a signed 64-bit value; a fraction, a string or an unsigned number
    // above INT64_MAX gets no acknowledgement.
    if (ack && ack->is_number_integer() && (ack->is_number_unsigned() ? ack->get<std::uint64_t>() <= INT64_MAX : true)) {
      Json ack_params{{"sessionId", *ack}};
      auto acking = args.client->send_command_no_wait("Page.screencastFrameAck", std::move(ack_params),
                                                      args.session_id);
      (void)co_await std::move(acking);
    }
    auto bytes = decode_frame_data(params);
    // A frame without usable image data is skipped: it ends nothing and uses up no index.
    if (!bytes) co_return Result<void>{};
    const Json* metadata = json::member(params, "metadata");
    static const Json kEmpty = Json::object();
    // Missing or malformed metadata becomes an empty object, so the lookups below fall back to the
    // local clock and to sizes of 0.
    const Json& meta = metadata && metadata->is_object() ? *metadata : kEmpty;
    const Json* stamp = json::member(meta, "timestamp");
    // Read once so that the elapsed time and the capture time agree. Both use the steady clock, so
    // a change of the system time cannot bend the sheet's captions or its lag measurement.
    const auto now = Clock::now();
    auto frame = std::make_shared<const CapturedVideoFrame>(CapturedVideoFrame{
        next_index++, stamp && stamp->is_number() ? stamp->get<double>() : wall_clock_seconds(),
        number_or_zero(json::member(meta, "deviceWidth")), number_or_zero(json::member(meta, "deviceHeight")),
        std::make_shared<const std::string>(std::move(*bytes)), now - loop_start, now});
    // Counts frames received, including those that a full encoder queue then drops.
    args.captured_frames_counter->fetch_add(1);
    if (auto offered = offer_to_encoder(*encoder_queue, frame); !offered) co_return offered;
    co_return offer_to_sheet(sheet_queue.get(), frame);
  }

  // Until the stop signal, the end of the session's events or the page's
  // detachment (success), or a failed hand-off.
  awaitable<Result<void>> collect_frames(cdp::SessionEvents& events) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The zero point of the frames' elapsed times, taken after the browser has confirmed the start
    // of the screencast.
    const auto loop_start = Clock::now();
    while (true) {
      auto stopped = args.stop.receive();
      auto receiving = events.receive();
      // Whichever finishes first wins and the other wait is cancelled; both are made anew on each
      // turn. Index 0 is the stop side, whose value is not looked at.
      auto next = co_await (std::move(stopped) || std::move(receiving));
      if (next.index() == 0) co_return Result<void>{};
      auto& event = std::get<1>(next);
      if (!event) co_return Result<void>{};
      const cdp::CdpEvent& e = **event;
      if (e.method == "Inspector.detached") co_return Result<void>{};
      // The subscription carries the session's other events too; they are passed over.
      if (e.method != "Page.screencastFrame") continue;
      auto handling = on_screencast_frame(e.params, loop_start);
      if (auto handled = co_await std::move(handling); !handled) co_return handled;
    }
  }

  // A failed contact sheet costs only the sheet: the video is kept and the
  // end names the sheet's failure.
  awaitable<Result<CaptureEnd>> run() {
    auto& client = args.client;
    if (args.cursor) {
      // A copy, so args keeps its list. The overlay goes into the recorder's own session as well
      // as the iframe sessions.
      auto sessions = args.iframe_sessions;
      sessions.push_back(args.session_id);
      auto installing = ensure_cursor_overlays(client, args.cursor_overlays, std::move(sessions));
      if (auto installed = co_await std::move(installing); !installed) {
        // Nothing has been subscribed, started or spawned yet, so the overlays and the session are
        // undone directly instead of through teardown().
        auto removing = remove_cursor_overlays(client, args.cursor_overlays);
        co_await std::move(removing);
        auto detaching = detach_capture_session(client, args.session_id);
        co_await std::move(detaching);
        co_return fail(fmt::format("Failed to install recording cursor: {}", installed.error()));
      }
    }
    // Subscribed before Page.startScreencast, so the first frames cannot arrive unheard.
    auto events = client->subscribe_session(args.session_id);
    auto executor = co_await boost::asio::this_coro::executor;
    if (args.contact_sheet_path) {
      sheet_queue = std::make_shared<SheetQueue>(kFrameQueueCapacity);
      sheet_worker = spawn_with_result(
          executor, run_sheet_worker(sheet_queue, args.contact_sheet_threshold, *args.contact_sheet_path, pool,
                                     args.runtime_stopping));
    } else if (env::present("CORVANE_DEBUG")) {
      std::fputs("[contact-sheet] disabled; no worker or queue\n", stderr);
    }
    // Writes to the temporary path; keep_video moves the result to the target once the recording
    // has succeeded.
    encoder = spawn_with_result(executor, run_encoder(args.video.unfinished_path().string(), args.fps, encoder_queue, pool));

    // Starts as success and carries the first failure: each later step runs only while it still
    // holds success.
    Result<void> ended;
    auto seeding = seed_recording_outputs();
    ended = co_await std::move(seeding);
    if (ended) {
      Json params{{"everyNthFrame", 1}, {"format", "png"}};
      auto starting = client->send_command("Page.startScreencast", std::move(params), args.session_id);
      if (auto started = co_await std::move(starting); !started)
        ended = fail(fmt::format("Failed to start screencast: {}", started.error()));
    }
    if (ended) {
      auto collecting = collect_frames(events);
      ended = co_await std::move(collecting);
    }
    // After a good end the queues are closed before the teardown, so the consumers can drain what
    // is left while the browser commands run.
    if (ended) {
      args.stop = {};
      encoder_queue->close();
      if (sheet_queue) sheet_queue->close();
    } else if (ended.error() != kEncoderStopped) {
      // Any other failure makes the video worthless, so encoding is cancelled. An encoder that
      // stopped by itself is left alone because its own result is read below.
      encoder.handle.cancel();
    }
    auto tearing_down = teardown();
    co_await std::move(tearing_down);
    // Covers the failure paths, on which the queues are still open. It has to come before the
    // waits below, since a consumer goes on waiting until its queue closes.
    if (sheet_queue) sheet_queue->close();
    encoder_queue->close();

    if (!ended) {
      // A closed queue only shows that the encoder ended. Its own result holds the cause, so that
      // is reported first, and the general message is used when the encoder returned without an
      // error.
      if (ended.error() == kEncoderStopped) {
        auto collecting = collect(std::move(encoder));
        auto outcome = co_await std::move(collecting);
        if (!outcome) co_return fail(fmt::format("Recording encoder task failed: {}", outcome.error()));
        if (!*outcome) co_return fail(std::move(outcome->error()));
        co_return fail(std::move(ended.error()));
      }
      // Waits for the cancelled encoder to end before Capture, which owns the output file, is
      // destroyed. Its result no longer matters.
      auto collecting = collect(std::move(encoder));
      (void)co_await std::move(collecting);
      // As with the encoder, the worker's own error is preferred to the general message that its
      // queue was closed.
      if (ended.error() == kSheetStopped && sheet_worker) {
        auto waiting = collect(std::move(*sheet_worker));
        auto outcome = co_await std::move(waiting);
        if (!outcome) co_return fail(fmt::format("Contact sheet task failed: {}", outcome.error()));
        if (!*outcome) co_return fail(std::move(outcome->error()));
      } else if (sheet_worker) {
        // The worker's queue is closed, so it ends by itself; the failure is returned without
        // waiting for it.
        sheet_worker->handle.detach();
      }
      co_return fail(std::move(ended.error()));
    }

    auto collecting = collect(std::move(encoder));
    auto written = co_await std::move(collecting);
    // Two layers: the outer result says whether the task itself ran to its end, the inner one
    // whether the encoding succeeded.
    if (!written) co_return fail(fmt::format("Recording encoder task failed: {}", written.error()));
    if (!*written) co_return fail(std::move(written->error()));
    // Stored before the check below, so the counters are right even when the recording fails for
    // lack of frames.
    args.frames_counter->store((*written)->written);
    args.dropped_frames_counter->store((*written)->dropped);
    if ((*written)->written == 0) co_return fail("No frames captured");
    // Stays 0 when no sheet was asked for or when the sheet failed, and is stored either way.
    std::uint64_t cells = 0;
    CaptureEnd end;
    if (sheet_worker) {
      auto waiting = collect(std::move(*sheet_worker));
      auto outcome = co_await std::move(waiting);
      if (!outcome) end.contact_sheet_error = fmt::format("Contact sheet task failed: {}", outcome.error());
      else if (!*outcome) end.contact_sheet_error = std::move(outcome->error());
      else cells = **outcome;
    }
    args.contact_sheet_frames_counter->store(cells);
    if (auto kept = keep_video(args.video); !kept) co_return fail(std::move(kept.error()));
    co_return end;
  }
};

awaitable<Result<CaptureEnd>> run_capture(CaptureTaskArgs args, boost::asio::thread_pool* pool) {
  Capture capture(std::move(args), pool);
  auto running = capture.run();
  co_return co_await std::move(running);
}

}  // namespace

awaitable<Result<InitialPicture>> capture_initial_image(std::shared_ptr<cdp::CdpClient> client,
                                                        std::string page_session) {
  // returnByValue makes the reply carry the two numbers themselves, at result.value, instead of a
  // handle to an array in the page.
  Json probe{{"expression", "[window.innerWidth, window.innerHeight]"}, {"returnByValue", true}};
  auto probing = client->send_command("Runtime.evaluate", std::move(probe), page_session);
  auto viewport = co_await std::move(probing);
  if (!viewport) co_return fail(fmt::format("Failed to read initial recording viewport: {}", viewport.error()));
  const Json* size = nullptr;
  if (const Json* result = json::member(*viewport, "result")) size = json::member(*result, "value");
  // Refuses zero, negative and non-finite sizes: [1280, 720] passes, [1280, 0] does not.
  auto usable = [](const Json& v) { return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() > 0; };
  if (!size || !size->is_array() || size->size() != 2 || !usable((*size)[0]) || !usable((*size)[1]))
    co_return fail("Initial recording viewport returned invalid dimensions");
  Json shot{{"format", "png"}, {"fromSurface", true}};
  auto shooting = client->send_command("Page.captureScreenshot", std::move(shot), page_session);
  auto picture = co_await std::move(shooting);
  if (!picture) co_return fail(fmt::format("Failed to capture initial recording frame: {}", picture.error()));
  auto bytes = decode_frame_data(*picture);
  if (!bytes) co_return fail("Initial recording screenshot returned no image data");
  co_return InitialPicture{std::make_shared<const std::string>(std::move(*bytes)), (*size)[0].get<double>(),
                           (*size)[1].get<double>()};
}

awaitable<Result<std::string>> attach_capture_session(std::shared_ptr<cdp::CdpClient> client,
                                                      std::string page_session, CaptureSlot& slot) {
  auto asking = client->send_command_no_params("Target.getTargetInfo", page_session);
  auto info = co_await std::move(asking);
  if (!info) co_return fail(std::move(info.error()));
  const Json* target = json::member(*info, "targetInfo");
  const Json* target_id = target ? json::member(*target, "targetId") : nullptr;
  if (!target_id || !target_id->is_string()) co_return fail("Failed to resolve recording target");
  {
    // The target is published before the attach, with no session yet, so a reader of the slot can
    // recognise it while the reply is pending. The lock ends with this block and is not held
    // across the co_await below.
    std::lock_guard lock(slot.mutex);
    slot.session = CaptureSession{target_id->get<std::string>(), std::nullopt};
  }
  // With `flatten`, messages of the new session travel over the same connection, marked with its
  // session id. The command itself names no session.
  Json params{{"targetId", *target_id}, {"flatten", true}};
  auto attaching = client->send_command("Target.attachToTarget", std::move(params));
  auto attached = co_await std::move(attaching);
  const Json* session = attached ? json::member(*attached, "sessionId") : nullptr;
  if (!session || !session->is_string()) {
    std::lock_guard lock(slot.mutex);
    // Takes back the target published above, so the slot does not name an attachment that failed.
    slot.session.reset();
    co_return fail(fmt::format("Failed to attach recording session: {}",
                               attached ? std::string("no session id in the reply") : attached.error()));
  }
  std::string session_id = session->get<std::string>();
  std::lock_guard lock(slot.mutex);
  // The slot may have been cleared during the wait; it is then left empty, and the caller still
  // gets the id.
  if (slot.session) slot.session->session_id = session_id;
  co_return session_id;
}

awaitable<void> detach_capture_session(std::shared_ptr<cdp::CdpClient> client, std::string session_id) {
  Json params{{"sessionId", std::move(session_id)}};
  // Sent without a session, like the attach; the session to drop is a parameter.
  auto detaching = client->send_command("Target.detachFromTarget", std::move(params));
  auto limited = browser::with_time_limit(std::move(detaching), kTeardownLimit);
  (void)co_await std::move(limited);
}

RecordingTask spawn_recording_task(const boost::asio::any_io_executor& executor, boost::asio::thread_pool& pool,
                                   CaptureTaskArgs args) {
  // The arguments move into the coroutine, but the pool is passed as a pointer and has to outlive
  // the task.
  return spawn_with_result(executor, run_capture(std::move(args), &pool));
}

}  // namespace corvane::recording
