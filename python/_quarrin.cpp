// _quarrin: the Python extension under the quarrin package, a thin layer on
// the library's public C API (quarrin.h) and nothing else.  It holds the
// handles (a reader, a writer, an entry's decoding stream) and releases the
// GIL around every call that compresses, decodes, reads or writes files.
// Every failure of the library is raised as _quarrin.Failure with its
// details; the package turns those into BadArchive, OSError, ValueError or
// MemoryError, with the names it knows.  An exception raised by a Python
// file object that the library reads or writes through is kept, the
// library's call is stopped, and that exception is raised instead.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unistd.h>
#include <utility>
#include <vector>

#include "quarrin.h"

namespace py = pybind11;

namespace {

// The class of the library's failures, made at import.
PyObject* failure_class = nullptr;

// Raises _quarrin.Failure(status, status_text, error_number, entry, offset,
// file, message) for `failure`; entry is None when no entry applies.
[[noreturn]] void RaiseFailure(const quarrin_failure& failure) {
    py::object entry = failure.entry == QUARRIN_NO_ENTRY ? py::none() : py::object(py::int_(failure.entry));
    // Paths are the system's bytes, as os.fsdecode gives them; a message
    // may quote bytes of an archive that are not UTF-8.
    py::object file = py::none();
    if (failure.file != nullptr) file = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(failure.file));
    py::object message = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(failure.message, static_cast<Py_ssize_t>(std::strlen(failure.message)), "backslashreplace"));
    if (!file || !message) throw py::error_already_set();
    py::object error = py::reinterpret_borrow<py::object>(failure_class)(
        static_cast<int>(failure.status), quarrin_status_text(failure.status), failure.error_number, entry,
        failure.offset, file, message);
    PyErr_SetObject(failure_class, error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void RaiseStatus(quarrin_status status) {
    quarrin_failure failure{};
    failure.status = status;
    failure.entry = QUARRIN_NO_ENTRY;
    RaiseFailure(failure);
}

// What calls through the library keep of a Python exception raised in a
// callback, to raise once the call has returned.  Each thread's calls keep
// their own, since several threads may read one archive at once; it is
// touched only with the GIL held.
class PendingError {
public:
    // Runs `body` (which needs the GIL) from a callback that runs without it;
    // returns 0, or when it raised, keeps the exception and returns its errno
    // (EIO for an exception that has none), for the library to keep.  Once
    // one is kept, the calling thread's later callbacks fail the same way
    // until it is raised.
    template <typename Body>
    int Run(Body body) {
        py::gil_scoped_acquire gil;
        auto kept = kept_.find(std::this_thread::get_id());
        if (kept != kept_.end()) return kept->second.error_number;
        try {
            body();
            return 0;
        } catch (py::error_already_set& raised) {
            int error_number = EIO;
            if (raised.matches(PyExc_OSError)) {
                py::object number = raised.value().attr("errno");
                if (py::isinstance<py::int_>(number) && number.cast<int>() > 0) error_number = number.cast<int>();
            }
            kept_.emplace(std::this_thread::get_id(), Kept{std::move(raised), error_number});
            return error_number;
        }
    }
    // Raises the calling thread's kept exception, if any; the GIL is held.
    void RaiseIfAny() {
        auto kept = kept_.find(std::this_thread::get_id());
        if (kept == kept_.end()) return;
        py::error_already_set raised = std::move(kept->second.error);
        kept_.erase(kept);
        raised.restore();
        throw py::error_already_set();
    }
    ~PendingError() {
        if (!kept_.empty()) {
            py::gil_scoped_acquire gil;
            kept_.clear();
        }
    }

private:
    struct Kept {
        py::error_already_set error;
        int error_number;
    };
    std::unordered_map<std::thread::id, Kept> kept_;
};

// A contiguous buffer of the caller's, held for the call.
struct InputBytes {
    explicit InputBytes(const py::buffer& buffer) : info(buffer.request()) {
        if (!PyBuffer_IsContiguous(info.view(), 'C'))
            throw py::value_error("the data must be a contiguous buffer");
    }
    const void* data() const { return info.ptr; }
    std::size_t size() const { return static_cast<std::size_t>(info.size * info.itemsize); }
    py::buffer_info info;
};

// Writes all `size` bytes to `fd`, retrying where a signal cut a write short;
// 0 or the errno of the failure.
int WriteAllToFd(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

// Output gathered from a library's callback, where nothing may be thrown:
// running out of memory stops the call, and is raised after it.
struct Gathered {
    std::string bytes;
    bool out_of_memory = false;

    static int Append(void* user, const void* bytes, std::size_t size) {
        auto* gathered = static_cast<Gathered*>(user);
        try {
            gathered->bytes.append(static_cast<const char*>(bytes), size);
            return 0;
        } catch (const std::bad_alloc&) {
            gathered->out_of_memory = true;
            return 1;
        }
    }
    // The status of a call that wrote here, as it should be reported.
    quarrin_status StatusOf(quarrin_status status) const {
        return status == QUARRIN_ERROR_CALLBACK && out_of_memory ? QUARRIN_ERROR_NO_MEMORY : status;
    }
};

// ---- Compress and decode -------------------------------------------------

py::bytes Compress(const py::buffer& data, unsigned threads) {
    InputBytes input(data);
    std::string stream;
    quarrin_status status;
    {
        py::gil_scoped_release unlocked;
        stream.resize(static_cast<std::size_t>(quarrin_compress_bound(input.size())));
        quarrin_compress_params params{};
        params.threads = threads;
        std::size_t size = 0;
        status = quarrin_compress(input.data(), input.size(), stream.data(), stream.size(), &size, &params);
        stream.resize(size);
    }
    if (status != QUARRIN_OK) RaiseStatus(status);
    return py::bytes(stream);
}

py::bytes Decompress(const py::buffer& data) {
    InputBytes input(data);
    Gathered output;
    quarrin_status status = QUARRIN_ERROR_NO_MEMORY;
    {
        py::gil_scoped_release unlocked;
        std::unique_ptr<quarrin_decoder, decltype(&quarrin_decoder_free)> decoder(quarrin_decoder_new(),
                                                                                   quarrin_decoder_free);
        if (decoder) {
            status = quarrin_decoder_feed(decoder.get(), input.data(), input.size(), Gathered::Append, &output);
            if (status == QUARRIN_OK) status = quarrin_decoder_finish(decoder.get(), Gathered::Append, &output);
            status = output.StatusOf(status);
        }
    }
    if (status != QUARRIN_OK) {
        quarrin_failure failure{};
        failure.status = status;
        failure.entry = QUARRIN_NO_ENTRY;
        failure.offset = input.size();
        RaiseFailure(failure);
    }
    return py::bytes(output.bytes);
}

// ---- Reading -------------------------------------------------------------

// A reader and what it reads from.  Entry calls share `lock`; close() takes
// it alone, so that no call runs on a freed handle.  Both wait for the lock
// without the GIL, since a call that holds it may need the GIL for a
// callback.
class Reader {
public:
    Reader() : handle_(quarrin_reader_new()) {
        if (handle_ == nullptr) throw std::bad_alloc();
    }
    ~Reader() { quarrin_reader_free(handle_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void OpenPath(const std::string& path) {
        quarrin_status status;
        {
            py::gil_scoped_release unlocked;
            std::unique_lock guard(lock_);
            status = quarrin_reader_open_path(handle_, path.c_str());
        }
        if (status != QUARRIN_OK) RaiseLastFailure();
    }

    // An archive of `size` bytes read through read_at(offset, size) -> bytes.
    void OpenCallback(py::object read_at, std::uint64_t size) {
        quarrin_status status;
        read_at_ = std::move(read_at);
        {
            py::gil_scoped_release unlocked;
            std::unique_lock guard(lock_);
            status = quarrin_reader_open_callback(handle_, ReadAt, this, size);
        }
        pending_.RaiseIfAny();
        if (status != QUARRIN_OK) RaiseLastFailure();
    }

    void Close() {
        {
            py::gil_scoped_release unlocked;
            std::unique_lock guard(lock_);
            quarrin_reader_free(handle_);
            handle_ = nullptr;
        }
        read_at_ = py::none();
    }

    std::size_t Count() {
        py::gil_scoped_release unlocked;
        std::shared_lock guard(lock_);
        return quarrin_reader_count(handle_);
    }

    // (raw name, compressed, packed size, offset) of entry `index`.
    py::tuple Entry(std::size_t index) {
        quarrin_entry entry{};
        quarrin_status status;
        {
            py::gil_scoped_release unlocked;
            std::shared_lock guard(lock_);
            status = quarrin_reader_entry(handle_, index, &entry);
        }
        if (status != QUARRIN_OK) RaiseStatus(status);
        return py::make_tuple(py::bytes(entry.name, entry.name_size), entry.compressed != 0, entry.packed_size,
                              entry.offset);
    }

    // Entry `index`'s original bytes.
    py::bytes Read(std::size_t index) {
        Gathered output;
        RunEntryCall([&](quarrin_failure* failure) {
            const quarrin_status status = output.StatusOf(
                quarrin_reader_extract(handle_, index, Gathered::Append, &output, nullptr, nullptr, nullptr, failure));
            return failure->status = status;
        });
        return py::bytes(output.bytes);
    }

    // Decodes entry `index` to its end and gives its size.
    std::uint64_t Size(std::size_t index) {
        std::uint64_t size = 0;
        RunEntryCall([&](quarrin_failure* failure) {
            return quarrin_reader_extract(handle_, index, nullptr, nullptr, nullptr, nullptr, &size, failure);
        });
        return size;
    }

    // Writes entry `index`'s original bytes to the open descriptor `fd` and
    // gives their number.
    std::uint64_t ExtractToFd(std::size_t index, int fd) {
        struct Target {
            int fd;
            int error = 0;
        } target{fd};
        auto write = [](void* user, const void* bytes, std::size_t size) {
            auto* to = static_cast<Target*>(user);
            to->error = WriteAllToFd(to->fd, static_cast<const unsigned char*>(bytes), size);
            return to->error;
        };
        std::uint64_t size = 0;
        RunEntryCall([&](quarrin_failure* failure) {
            quarrin_status status = quarrin_reader_extract(handle_, index, write, &target, nullptr, nullptr, &size,
                                                           failure);
            if (status == QUARRIN_ERROR_CALLBACK && target.error != 0) {
                failure->status = status = QUARRIN_ERROR_WRITE;
                failure->error_number = target.error;
                failure->file = nullptr;
                std::snprintf(failure->message, sizeof failure->message, "%s", std::strerror(target.error));
            }
            return status;
        });
        return size;
    }

    // Up to `size` of entry `index`'s archive bytes from `offset` within the
    // entry into `buffer`, setting *got; for a caller that has released the
    // GIL, and raises nothing: a failure is raised by RaiseEntryFailure.
    quarrin_status ReadPacked(std::size_t index, std::uint64_t offset, unsigned char* buffer, std::size_t size,
                              std::size_t* got, quarrin_failure* failure) {
        std::shared_lock guard(lock_);
        *got = 0;
        if (handle_ == nullptr) return failure->status = QUARRIN_ERROR_BAD_STATE;
        return quarrin_reader_read_packed(handle_, index, offset, buffer, size, got, failure);
    }

    // Raises what a call on the reader met: the exception of a callback of
    // the archive's, else `failure`.  The GIL is held.
    [[noreturn]] void RaiseEntryFailure(const quarrin_failure& failure) {
        pending_.RaiseIfAny();
        RaiseFailure(failure);
    }

private:
    static int ReadAt(void* user, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) {
        auto* reader = static_cast<Reader*>(user);
        *got = 0;
        return reader->pending_.Run([&] {
            py::object piece = reader->read_at_(offset, size);
            char* bytes = nullptr;
            Py_ssize_t length = 0;
            if (PyBytes_AsStringAndSize(piece.ptr(), &bytes, &length) != 0) throw py::error_already_set();
            *got = std::min(size, static_cast<std::size_t>(length));
            std::memcpy(buffer, bytes, *got);
        });
    }

    // Runs `call` (given the failure to fill) on the open reader without the
    // GIL, then raises what failed.
    template <typename Call>
    void RunEntryCall(Call call) {
        quarrin_failure failure{};
        quarrin_status status;
        {
            py::gil_scoped_release unlocked;
            std::shared_lock guard(lock_);
            status = handle_ == nullptr ? QUARRIN_ERROR_BAD_STATE : call(&failure);
            if (status == QUARRIN_ERROR_BAD_STATE) failure.entry = QUARRIN_NO_ENTRY;
            failure.status = status;
        }
        if (status != QUARRIN_OK) RaiseEntryFailure(failure);
    }

    [[noreturn]] void RaiseLastFailure() {
        quarrin_failure failure{};
        quarrin_reader_failure(handle_, &failure);
        RaiseFailure(failure);
    }

    std::shared_mutex lock_;
    quarrin_reader* handle_;
    py::object read_at_ = py::none();
    PendingError pending_;
};

// An entry's original bytes as a stream read in pieces: its archive bytes
// read as they are needed and, for a compressed entry, decoded on the way,
// in bounded memory.
class EntryStream {
public:
    static constexpr std::size_t INPUT_PIECE = 64 * 1024;

    EntryStream(std::shared_ptr<Reader> reader, std::size_t index, bool compressed, std::uint64_t packed_size)
        : reader_(std::move(reader)), index_(index), compressed_(compressed), packed_size_(packed_size) {
        if (compressed_) {
            decoder_.reset(quarrin_decoder_new());
            if (!decoder_) throw std::bad_alloc();
            input_.resize(INPUT_PIECE);
        }
    }

    // Fills `buffer` with the next bytes; 0 at the entry's end.  A damage met
    // after some bytes were given is raised by the next call.
    std::size_t ReadInto(const py::buffer& target) {
        py::buffer_info info = target.request(true);
        auto* out = static_cast<unsigned char*>(info.ptr);
        const auto room = static_cast<std::size_t>(info.size * info.itemsize);
        if (pending_) {
            const quarrin_failure failure = *pending_;
            pending_.reset();
            RaiseFailure(failure);
        }
        std::size_t written = 0;
        quarrin_failure failure{};
        quarrin_status status = QUARRIN_OK;
        {
            py::gil_scoped_release unlocked;
            if (!compressed_) {
                const auto left = static_cast<std::size_t>(std::min<std::uint64_t>(room, packed_size_ - packed_read_));
                if (left > 0) status = reader_->ReadPacked(index_, packed_read_, out, left, &written, &failure);
                packed_read_ += written;
            }
            while (compressed_ && status == QUARRIN_OK && !done_ && written < room) {
                if (input_start_ == input_end_ && packed_read_ < packed_size_) {
                    const auto wanted =
                        static_cast<std::size_t>(std::min<std::uint64_t>(INPUT_PIECE, packed_size_ - packed_read_));
                    input_start_ = input_end_ = 0;
                    status = reader_->ReadPacked(index_, packed_read_, input_.data(), wanted, &input_end_, &failure);
                    packed_read_ += input_end_;
                    if (status != QUARRIN_OK) break;
                }
                const void* input = input_.data() + input_start_;
                std::size_t input_size = input_end_ - input_start_;
                std::size_t output_size = room - written;
                int done = 0;
                status = quarrin_decoder_decode(decoder_.get(), &input, &input_size, packed_read_ == packed_size_,
                                                out + written, &output_size, &done);
                input_start_ = input_end_ - input_size;
                written += output_size;
                done_ = done != 0;
                if (status != QUARRIN_OK) {
                    failure = quarrin_failure{};
                    failure.status = status;
                    failure.entry = index_;
                    failure.offset = offset_ + packed_size_;
                }
            }
        }
        if (status == QUARRIN_OK) return written;
        failure.status = status;
        done_ = true;
        if (written > 0) {
            pending_ = failure;
            return written;
        }
        reader_->RaiseEntryFailure(failure);
    }

    // Where the entry's bytes start in the archive, for the failure's offset.
    void SetOffset(std::uint64_t offset) { offset_ = offset; }

private:
    std::shared_ptr<Reader> reader_;
    std::size_t index_;
    bool compressed_;
    std::uint64_t packed_size_;
    std::uint64_t packed_read_ = 0;
    std::uint64_t offset_ = 0;
    std::unique_ptr<quarrin_decoder, decltype(&quarrin_decoder_free)> decoder_{nullptr, quarrin_decoder_free};
    std::vector<unsigned char> input_;
    std::size_t input_start_ = 0;
    std::size_t input_end_ = 0;
    bool done_ = false;
    std::optional<quarrin_failure> pending_;
};

// ---- Writing -------------------------------------------------------------

// A writer.  Its calls take `lock` without the GIL, as the reader's do.
class Writer {
public:
    Writer(std::uint32_t threshold, unsigned threads) : handle_(quarrin_writer_new()) {
        if (handle_ == nullptr) throw std::bad_alloc();
        quarrin_writer_set_threshold(handle_, threshold);
        quarrin_writer_set_threads(handle_, threads);
    }
    ~Writer() { quarrin_writer_free(handle_); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void CreatePath(const std::string& path) {
        Run([&] { return quarrin_writer_create_path(handle_, path.c_str()); });
    }

    // An archive written through write_at(offset, bytes).
    void CreateCallback(py::object write_at) {
        write_at_ = std::move(write_at);
        Run([&] { return quarrin_writer_create_callback(handle_, WriteAt, this); });
    }

    void AddBuffer(const py::bytes& name, const py::buffer& data) {
        const std::string raw = name;
        InputBytes input(data);
        Run([&] { return quarrin_writer_add_buffer(handle_, raw.data(), raw.size(), input.data(), input.size()); });
    }

    void AddFile(const py::bytes& name, const std::string& path) {
        const std::string raw = name;
        Run([&] { return quarrin_writer_add_file(handle_, raw.data(), raw.size(), path.c_str()); });
    }

    void Finish() {
        Run([&] { return quarrin_writer_finish(handle_); });
    }

    // Frees the handle, leaving an archive not finished as it stands.
    void Abandon() {
        {
            py::gil_scoped_release unlocked;
            std::lock_guard guard(lock_);
            quarrin_writer_free(handle_);
            handle_ = nullptr;
        }
        write_at_ = py::none();
    }

private:
    static int WriteAt(void* user, std::uint64_t offset, const void* bytes, std::size_t size) {
        auto* writer = static_cast<Writer*>(user);
        return writer->pending_.Run([&] {
            writer->write_at_(offset, py::memoryview::from_memory(bytes, static_cast<py::ssize_t>(size)));
        });
    }

    template <typename Call>
    void Run(Call call) {
        quarrin_status status;
        quarrin_failure failure{};
        {
            py::gil_scoped_release unlocked;
            std::lock_guard guard(lock_);
            status = handle_ == nullptr ? QUARRIN_ERROR_BAD_STATE : call();
            if (status != QUARRIN_OK && handle_ != nullptr) quarrin_writer_failure(handle_, &failure);
        }
        if (status == QUARRIN_OK) return;
        pending_.RaiseIfAny();
        if (failure.status != status) {
            failure = quarrin_failure{};
            failure.status = status;
            failure.entry = QUARRIN_NO_ENTRY;
        }
        RaiseFailure(failure);
    }

    std::mutex lock_;
    quarrin_writer* handle_;
    py::object write_at_ = py::none();
    PendingError pending_;
};

std::string CheckName(const py::bytes& name) {
    const std::string raw = name;
    const quarrin_status status = quarrin_check_name(raw.data(), raw.size());
    return status == QUARRIN_OK ? std::string() : std::string(quarrin_status_text(status));
}

}  // namespace

PYBIND11_MODULE(_quarrin, m) {
    m.doc() = "The compiled half of the quarrin package: handles on libquarrin's C API. Use quarrin instead.";

    failure_class = PyErr_NewExceptionWithDoc(
        "quarrin._quarrin.Failure",
        "A failure of the library: (status, status_text, error_number, entry, offset, file, message).",
        nullptr, nullptr);
    if (failure_class == nullptr) throw py::error_already_set();
    m.attr("Failure") = py::reinterpret_borrow<py::object>(failure_class);

    m.attr("VERSION") = quarrin_version_string();
    m.attr("MAX_NAME_LENGTH") = QUARRIN_MAX_NAME_LENGTH;
    m.attr("MAX_ENTRIES") = QUARRIN_MAX_ENTRIES;
    // Every status of the header's quarrin_status, as a constant named
    // without the prefix and in STATUSES, name to value.
    py::dict statuses;
#define QUARRIN_STATUS(name)                            \
    m.attr(#name) = static_cast<int>(QUARRIN_##name);   \
    statuses[#name] = static_cast<int>(QUARRIN_##name);
#include "quarrin_statuses.inc"
#undef QUARRIN_STATUS
    m.attr("STATUSES") = statuses;

    m.def("compress", &Compress, py::arg("data"), py::arg("threads"));
    m.def("decompress", &Decompress, py::arg("data"));
    m.def("check_name", &CheckName, py::arg("name"),
          "'' when the name can be created inside an extraction folder, else why not.");

    py::class_<Reader, std::shared_ptr<Reader>>(m, "Reader")
        .def(py::init<>())
        .def("open_path", &Reader::OpenPath)
        .def("open_callback", &Reader::OpenCallback)
        .def("close", &Reader::Close)
        .def("count", &Reader::Count)
        .def("entry", &Reader::Entry)
        .def("read", &Reader::Read)
        .def("size", &Reader::Size)
        .def("extract_to_fd", &Reader::ExtractToFd);

    py::class_<EntryStream>(m, "EntryStream")
        .def(py::init([](std::shared_ptr<Reader> reader, std::size_t index, bool compressed,
                         std::uint64_t packed_size, std::uint64_t offset) {
            auto stream = std::make_unique<EntryStream>(std::move(reader), index, compressed, packed_size);
            stream->SetOffset(offset);
            return stream;
        }))
        .def("readinto", &EntryStream::ReadInto);

    py::class_<Writer>(m, "Writer")
        .def(py::init<std::uint32_t, unsigned>())
        .def("create_path", &Writer::CreatePath)
        .def("create_callback", &Writer::CreateCallback)
        .def("add_buffer", &Writer::AddBuffer)
        .def("add_file", &Writer::AddFile)
        .def("finish", &Writer::Finish)
        .def("abandon", &Writer::Abandon);
}
