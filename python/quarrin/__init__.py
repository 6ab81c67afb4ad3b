"""Read and write Quarrin archives, with the manners of zipfile.

A Quarrin archive is a 4-byte header, the entries' bytes back to back and a
directory of 18-byte records at the end.  An entry is stored as it is, or
compressed as an LZSS stream (a 4096-byte ring, references of 3 to 18
bytes).  Names are at most 12 bytes, written as the archive's bytes.

    import quarrin

    with quarrin.Archive("old.qar") as archive:
        for info in archive.infolist():
            print(info.filename, info.file_size)
        archive.extractall("out")

    with quarrin.Archive("new.qar", "w", threshold=100) as archive:
        archive.write("poem.txt")
        archive.writestr("hello.txt", b"Hello")

Archive(file, mode)    an archive to read ('r') or to write ('w')
EntryInfo              what the directory says of one entry
compress(data)         an LZSS stream of data, as an archive holds it
decompress(stream)     the bytes a stream gives
BadArchive             a damaged archive or stream (a ValueError)
STORED, LZSS           the two kinds of entry

File failures raise OSError with errno and filename set.  The work of
compressing, decoding and writing files runs without the GIL, so other
Python threads run meanwhile.
"""

import errno
import io
import os
import weakref
import secrets
import threading
import warnings

from . import _quarrin

__all__ = ["Archive", "EntryInfo", "BadArchive", "STORED", "LZSS", "MAX_ENTRIES", "MAX_NAME_LENGTH",
           "compress", "decompress"]

__version__ = _quarrin.VERSION

STORED = 0
"""An entry kept as it is."""
LZSS = 1
"""An entry kept as an LZSS stream."""
MAX_NAME_LENGTH = _quarrin.MAX_NAME_LENGTH
"""The longest name an archive holds, in bytes."""
MAX_ENTRIES = _quarrin.MAX_ENTRIES
"""The most entries an archive holds."""


class BadArchive(ValueError):
    """A damaged archive or compressed stream.

    The message names the archive, the entry (when one is concerned) and the
    offset in the archive where the fault lies; so do the attributes
    ``filename``, ``entry`` (the entry's name, or None) and ``offset``.
    """

    def __init__(self, message, filename=None, entry=None, offset=None):
        super().__init__(message)
        self.filename = filename
        self.entry = entry
        self.offset = offset


# The statuses of an archive that is not sound, or a stream cut short.
_DAMAGE = {
    _quarrin.ERROR_TOO_SHORT, _quarrin.ERROR_BAD_VERSION, _quarrin.ERROR_UNFINISHED,
    _quarrin.ERROR_DIRECTORY_TRUNCATED, _quarrin.ERROR_NAME_NOT_TERMINATED, _quarrin.ERROR_BAD_FLAGS,
    _quarrin.ERROR_NEGATIVE_SIZE, _quarrin.ERROR_SIZES_DO_NOT_ADD_UP, _quarrin.ERROR_STREAM_CUT,
}
# A record's empty name is a fault of the structure too, when an archive is opened.
_DAMAGE_AT_OPENING = _DAMAGE | {_quarrin.ERROR_EMPTY_NAME}
_SYSTEM = {_quarrin.ERROR_OPEN, _quarrin.ERROR_READ, _quarrin.ERROR_WRITE, _quarrin.ERROR_FILE_SHRANK}


def _error_from(failure, archive=None, names=None, opening=False):
    """The Python exception for a _quarrin.Failure: BadArchive, OSError,
    MemoryError or ValueError.  `archive` names the archive in messages;
    `names` gives an entry's name by its index; `opening` says that the
    failure is the archive's structure, met as it was opened."""
    status, text, error_number, entry, offset, file, message = failure.args
    entry_name = None
    if entry is not None and names is not None and status != _quarrin.ERROR_EMPTY_NAME:
        entry_name = names(entry)
    if status in (_DAMAGE_AT_OPENING if opening else _DAMAGE):
        where = [str(archive)] if archive is not None else []
        if entry_name is not None:
            where.append(entry_name)
        elif entry is not None:
            where.append(f"record {entry}")
        where.append(f"offset {offset}")
        return BadArchive(f"{', '.join(where)}: {message or text}", archive, entry_name, offset)
    if status in _SYSTEM:
        # A file that shrank while it was read is the one failure the system gave no errno for.
        reason = os.strerror(error_number) if error_number else (message or text)
        return OSError(error_number or errno.EIO, reason, file if file is not None else archive)
    if status == _quarrin.ERROR_NO_MEMORY:
        return MemoryError(text)
    subject = f"{entry_name!r}: " if entry_name is not None else ""
    return ValueError(f"{subject}{message or text}")


def compress(data, *, threads=0):
    """Compress `data` (a bytes-like object) into an LZSS stream, as an
    archive's first compressed entry holds it.

    `threads` is the number of threads to compress on: 0 for every
    processor this process may use, 1 for the calling thread alone.  The
    stream is the same for any number.  An input of 4 GiB or more raises
    ValueError.
    """
    try:
        return _quarrin.compress(data, threads)
    except _quarrin.Failure as failure:
        raise _error_from(failure) from None


def decompress(data):
    """The bytes that the LZSS stream `data` gives.  A stream that ends
    inside an item raises BadArchive."""
    try:
        return _quarrin.decompress(data)
    except _quarrin.Failure as failure:
        raise _error_from(failure) from None


class EntryInfo:
    """What an archive's directory says of one entry, as zipfile.ZipInfo.

    filename       the name, a str decoded with the archive's code page
    raw_name       the name as the archive holds it, bytes
    compress_type  STORED or LZSS
    compress_size  the bytes the entry takes in the archive
    file_size      the bytes it gives; for an LZSS entry found by decoding
                   it, on first use (BadArchive when the stream is damaged)
    header_offset  where the entry's bytes start in the archive
    """

    __slots__ = ("filename", "raw_name", "compress_type", "compress_size", "header_offset", "_index",
                 "_size", "_archive")

    def __init__(self, archive, index, raw_name, filename, compressed, compress_size, header_offset):
        self._archive = weakref.ref(archive)
        self._index = index
        self.raw_name = raw_name
        self.filename = filename
        self.compress_type = LZSS if compressed else STORED
        self.compress_size = compress_size
        self.header_offset = header_offset
        self._size = None if compressed else compress_size

    @property
    def file_size(self):
        if self._size is None:
            archive = self._archive()
            if archive is None:
                raise ValueError(f"{self.filename!r}: its archive is gone, and its size was never found")
            self._size = archive._entry_size(self)
        return self._size

    def is_dir(self):
        """False: an archive holds files only."""
        return False

    def __repr__(self):
        kind = "LZSS" if self.compress_type == LZSS else "STORED"
        return (f"<EntryInfo filename={self.filename!r} compress_type={kind} "
                f"compress_size={self.compress_size} header_offset={self.header_offset}>")


def _threshold_of(threshold):
    """Quarrin's threshold as the unsigned 32-bit number it is taken as."""
    threshold = int(threshold)
    if not -2 ** 31 <= threshold < 2 ** 32:
        raise ValueError(f"threshold {threshold} is not a 32-bit number")
    return threshold & 0xFFFFFFFF


class _EntryReader(io.RawIOBase):
    """An entry's bytes, decoded as they are read."""

    def __init__(self, archive, info):
        super().__init__()
        self._archive = archive
        self._info = info
        self._stream = _quarrin.EntryStream(archive._reader, info._index, info.compress_type == LZSS,
                                            info.compress_size, info.header_offset)

    def readable(self):
        return True

    def readinto(self, buffer):
        if self.closed:
            raise ValueError("I/O operation on closed entry")
        try:
            return self._stream.readinto(buffer)
        except _quarrin.Failure as failure:
            raise self._archive._error(failure) from None

    def close(self):
        self._stream = None
        super().close()


class Archive:
    """A Quarrin archive, read or written, as zipfile.ZipFile is.

    file       a path (str, bytes or path-like) or a seekable binary file
               object such as io.BytesIO; the archive starts at the file
               object's position when it is given
    mode       'r' to read an archive, 'w' to write one (a path is created
               or truncated)
    threshold  for writing, Quarrin's number: 0 stores every entry;
               otherwise an entry larger than it (both taken as unsigned
               32-bit numbers) is compressed, so threshold=1 is Quarrin's -1
    threads    for writing, the threads to compress on: 0 for every
               processor, 1 for the calling thread alone; the archive is
               the same for any
    codepage   None: names are the archive's bytes, given as str through
               os.fsdecode and written through os.fsencode; or a Python
               codec name ('cp437', 'cp850', ...) that names are converted
               from and to, as unquarrin -O converts them

    An archive is a context manager: leaving the block closes it, and for
    one being written writes its directory.  When the block is left by an
    exception, an archive being written is left as Quarrin leaves a run that
    fails (its header reads 00 01 00 01 and it has no directory), and so is
    one that is never closed (a ResourceWarning names it).

    Opening an archive whose structure is not sound raises BadArchive.  The
    entries of an archive read may be read by several threads at once.
    """

    def __init__(self, file, mode="r", *, threshold=0, threads=0, codepage=None):
        if mode not in ("r", "w"):
            raise ValueError(f"mode must be 'r' or 'w', not {mode!r}")
        if codepage is not None:
            import codecs
            codecs.lookup(codepage)
        self.mode = mode
        self.codepage = codepage
        self._reader = None
        self._writer = None
        self._infos = []
        self._by_name = {}
        self._file_object = None
        self._base = 0
        self._lock = threading.Lock()
        if isinstance(file, (str, bytes)) or hasattr(file, "__fspath__"):
            self.filename = os.fsdecode(file)
            self._path = os.fsencode(file)
        else:
            self.filename = getattr(file, "name", None)
            if not isinstance(self.filename, str):
                self.filename = None
            self._path = None
            self._file_object = file
            if not file.seekable():
                raise ValueError("the file object must be seekable")
            self._base = file.tell()
        threads = int(threads)
        if threads < 0:
            raise ValueError(f"threads must not be negative, not {threads}")
        if mode == "r":
            self._open_for_reading()
        else:
            writer = _quarrin.Writer(_threshold_of(threshold), threads)
            try:
                if self._path is not None:
                    writer.create_path(self._path)
                else:
                    writer.create_callback(self._write_at)
            except _quarrin.Failure as failure:
                writer.abandon()
                raise self._error(failure) from None
            self._writer = writer

    # ---- Reading -------------------------------------------------------

    def _open_for_reading(self):
        reader = _quarrin.Reader()
        try:
            if self._path is not None:
                reader.open_path(self._path)
            else:
                end = self._file_object.seek(0, os.SEEK_END)
                reader.open_callback(self._read_at, max(0, end - self._base))
        except _quarrin.Failure as failure:
            reader.close()
            raise self._error(failure, opening=True) from None
        self._reader = reader
        for index in range(reader.count()):
            raw_name, compressed, packed_size, offset = reader.entry(index)
            info = EntryInfo(self, index, raw_name, self._decode_name(raw_name), compressed, packed_size, offset)
            self._infos.append(info)
            # As zipfile does, a name given twice means its last entry.
            self._by_name[info.filename] = info

    def _read_at(self, offset, size):
        with self._lock:
            self._file_object.seek(self._base + offset)
            return self._file_object.read(size)

    def _decode_name(self, raw_name):
        if self.codepage is None:
            return os.fsdecode(raw_name)
        return raw_name.decode(self.codepage, "surrogateescape")

    def _name_problem(self, info):
        """Why `info`'s name cannot be extracted, or None."""
        if self.codepage is not None:
            try:
                info.raw_name.decode(self.codepage)
            except UnicodeDecodeError:
                return f"not a name in code page {self.codepage}"
        try:
            created = os.fsencode(info.filename)
        except UnicodeEncodeError:
            return "not a name this system can create"
        return _quarrin.check_name(created) or None

    def _error(self, failure, opening=False):
        return _error_from(failure, self.filename if self.filename is not None else "<file object>",
                           lambda index: self._infos[index].filename if index < len(self._infos) else None,
                           opening)

    def _check_reading(self):
        if self._reader is None:
            if self.mode == "r":
                raise ValueError("Attempt to use an archive that was already closed")
            raise ValueError("the archive is open for writing, not reading")

    def _entry_size(self, info):
        self._check_reading()
        try:
            return self._reader.size(info._index)
        except _quarrin.Failure as failure:
            raise self._error(failure) from None

    def namelist(self):
        """The entries' names, in archive order (a name given twice is listed twice)."""
        self._check_reading()
        return [info.filename for info in self._infos]

    def infolist(self):
        """An EntryInfo for each entry, in archive order."""
        self._check_reading()
        return list(self._infos)

    def getinfo(self, name):
        """The EntryInfo of the entry called `name` (its last, when two have
        it); KeyError when none has."""
        self._check_reading()
        try:
            return self._by_name[name]
        except KeyError:
            raise KeyError(f"There is no item named {name!r} in the archive") from None

    def _info_of(self, member):
        if isinstance(member, EntryInfo):
            if member._archive() is not self:
                raise ValueError(f"{member.filename!r} is an entry of another archive")
            return member
        return self.getinfo(member)

    def read(self, member):
        """The bytes of `member` (a name or an EntryInfo)."""
        self._check_reading()
        info = self._info_of(member)
        try:
            data = self._reader.read(info._index)
        except _quarrin.Failure as failure:
            raise self._error(failure) from None
        info._size = len(data)
        return data

    def open(self, member, mode="r"):
        """A readable binary stream of `member`'s bytes, decoded as they are
        read, in bounded memory whatever the entry's size."""
        self._check_reading()
        if mode != "r":
            raise ValueError(f"an entry opens for reading only, not {mode!r}")
        return io.BufferedReader(_EntryReader(self, self._info_of(member)))

    def testarchive(self):
        """The name of the first bad entry (a damaged stream, or a name that
        unquarrin -t fails), or None, as ZipFile.testzip."""
        self._check_reading()
        for info in self._infos:
            if self._name_problem(info) is not None:
                return info.filename
            if info.compress_type == LZSS:
                try:
                    info._size = self._reader.size(info._index)
                except _quarrin.Failure as failure:
                    error = self._error(failure)
                    if isinstance(error, BadArchive):
                        return info.filename
                    raise error from None
        return None

    def extract(self, member, path=None):
        """Extract `member` (a name or an EntryInfo) into the folder `path`
        (the current one by default, created when missing) and return the
        path of the file made.

        A name that unquarrin refuses (empty, absolute, holding '/' or '\\',
        '.' or '..') raises ValueError.  An existing file is replaced, and a
        symbolic link in its place is replaced itself, never followed.  The
        file is written under a temporary name and renamed once whole, so
        nothing half-written is left under the entry's name.
        """
        self._check_reading()
        info = self._info_of(member)
        self._refuse_unsafe([info])
        return self._extract_one(info, os.getcwd() if path is None else os.fsdecode(path))

    def extractall(self, path=None, members=None):
        """Extract every entry, or those of `members` (names or EntryInfo
        objects), in archive order, as extract() does.  Every name is
        checked before anything is written.  A name given twice is extracted
        twice, the later entry replacing the earlier."""
        self._check_reading()
        infos = self._infos if members is None else [self._info_of(member) for member in members]
        self._refuse_unsafe(infos)
        folder = os.getcwd() if path is None else os.fsdecode(path)
        for info in infos:
            self._extract_one(info, folder)

    def _refuse_unsafe(self, infos):
        for info in infos:
            problem = self._name_problem(info)
            if problem is not None:
                raise ValueError(f"{info.filename!r}: refused: {problem}")

    def _extract_one(self, info, folder):
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, info.filename)
        while True:
            temporary = os.path.join(folder, f".{info.filename}.{secrets.token_hex(6)}.part")
            try:
                fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
                break
            except FileExistsError:
                continue
        try:
            try:
                self._reader.extract_to_fd(info._index, fd)
            except _quarrin.Failure as failure:
                error = self._error(failure)
                if failure.args[0] == _quarrin.ERROR_WRITE:
                    error.filename = target
                raise error from None
            finally:
                os.close(fd)
            os.replace(temporary, target)
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise
        return target

    # ---- Writing -------------------------------------------------------

    def _write_at(self, offset, data):
        self._file_object.seek(self._base + offset)
        self._file_object.write(data)

    def _check_writing(self):
        if self._writer is None:
            if self.mode == "w":
                raise ValueError("Attempt to write to an archive that was already closed")
            raise ValueError("the archive is open for reading, not writing")

    def _encode_name(self, arcname):
        if isinstance(arcname, EntryInfo):
            return arcname.raw_name
        if isinstance(arcname, bytes):
            return arcname
        arcname = os.fspath(arcname)
        try:
            if self.codepage is None:
                return os.fsencode(arcname)
            return arcname.encode(self.codepage)
        except UnicodeEncodeError:
            where = f"code page {self.codepage}" if self.codepage is not None else "this system's encoding"
            raise ValueError(f"{arcname!r}: not a name in {where}") from None

    def _add(self, method, arcname, *arguments):
        self._check_writing()
        name = self._encode_name(arcname)
        try:
            getattr(self._writer, method)(name, *arguments)
        except _quarrin.Failure as failure:
            status = failure.args[0]
            if status == _quarrin.ERROR_TOO_MANY_ENTRIES:
                raise ValueError(f"{os.fsdecode(name)!r}: an archive holds at most {MAX_ENTRIES} entries") \
                    from None
            if status in (_quarrin.ERROR_EMPTY_NAME, _quarrin.ERROR_NAME_TOO_LONG, _quarrin.ERROR_NAME_WITH_NUL):
                raise ValueError(f"{os.fsdecode(name)!r}: {failure.args[1]}") from None
            raise _error_from(failure, self.filename if self.filename is not None else "<file object>",
                              lambda index: os.fsdecode(name)) from None

    def write(self, filename, arcname=None):
        """Add the file at `filename` as an entry named `arcname` (its base
        name by default), compressed when it is larger than the threshold.

        A name that does not encode in the code page, is empty, holds a NUL
        or is longer than 12 bytes raises ValueError before anything of the
        entry is written, and the archive stays usable; so does the
        20 000-entry limit.  A file that cannot be read raises OSError.
        """
        path = os.fspath(filename)
        if arcname is None:
            arcname = os.path.basename(path)
        self._add("add_file", arcname, os.fsencode(path))

    def writestr(self, arcname, data):
        """Add an entry named `arcname` (a str, or an EntryInfo to take the
        name of) holding `data` (bytes, or a str written as UTF-8)."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        self._add("add_buffer", arcname, data)

    def close(self):
        """Finish the archive: for writing, write the directory and the final
        header.  Closing again does nothing."""
        with self._lock:
            reader, self._reader = self._reader, None
            writer, self._writer = self._writer, None
        if reader is not None:
            reader.close()
        if writer is not None:
            try:
                writer.finish()
            except _quarrin.Failure as failure:
                raise self._error(failure) from None
            finally:
                writer.abandon()

    def _abandon(self):
        """Close without finishing: an archive being written is left as
        Quarrin leaves a run that fails."""
        with self._lock:
            reader, self._reader = self._reader, None
            writer, self._writer = self._writer, None
        if reader is not None:
            reader.close()
        if writer is not None:
            writer.abandon()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.close()
        else:
            self._abandon()

    def __del__(self):
        writer = getattr(self, "_writer", None)
        if writer is not None:
            warnings.warn(f"unclosed archive {self.filename if self.filename is not None else '<file object>'!r}:"
                          " left unfinished", ResourceWarning, source=self)
        if hasattr(self, "_lock"):
            self._abandon()

    def __repr__(self):
        state = "closed" if self._reader is None and self._writer is None else f"mode={self.mode!r}"
        return f"<quarrin.Archive filename={self.filename!r} {state}>"
