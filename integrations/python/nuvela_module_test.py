"""Tests of the Python module `nuvela` (run by ctest with PYTHONPATH at the built module)."""
import logging
import os
import struct
import threading
import time
import zlib

import numpy as np
import pytest

import nuvela

TESTDATA = os.environ.get(
    "NUVELA_TESTDATA", os.path.join(os.path.dirname(__file__), "..", "..", "testdata"))
# Inside the face MediaPipe's detector finds in the photo, in fractions of its size.
FACE = (0.35, 0.40, 0.65, 0.75)


def read_png_rgba8(path):
    """An 8-bit RGBA, non-interlaced PNG as an HxWx4 array (all the test photo needs)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), "not 8-bit RGBA non-interlaced"
    raw = zlib.decompress(idat)
    stride = width * 4
    rows = bytearray(height * stride)
    previous = bytes(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        row = bytearray(stride)
        for x in range(stride):
            left = row[x - 4] if x >= 4 else 0
            up = previous[x]
            if kind == 0:
                predicted = 0
            elif kind == 1:
                predicted = left
            elif kind == 2:
                predicted = up
            elif kind == 3:
                predicted = (left + up) >> 1
            else:
                corner = previous[x - 4] if x >= 4 else 0
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predicted = left if pa <= pb and pa <= pc else up if pb <= pc else corner
            row[x] = (line[x] + predicted) & 255
        rows[y * stride:(y + 1) * stride] = previous = row
    return np.frombuffer(bytes(rows), np.uint8).reshape(height, width, 4)


@pytest.fixture(scope="module")
def photo_bgra():
    rgba = read_png_rgba8(os.path.join(TESTDATA, "mediapipe", "sergey.png"))
    return np.ascontiguousarray(rgba[:, :, [2, 1, 0, 3]])


@pytest.fixture(scope="module")
def session():
    return nuvela.Session(smooth=60, whiten=40)


def face_difference(a, b):
    h, w = a.shape[:2]
    x0, y0, x1, y1 = FACE
    box = (slice(int(y0 * h), int(y1 * h)), slice(int(x0 * w), int(x1 * w)), slice(0, 3))
    return np.abs(a[box].astype(np.int32) - b[box].astype(np.int32)).mean()


@pytest.mark.parametrize("channels", [3, 4], ids=["BGR", "BGRA"])
def test_photo_comes_back_with_the_face_changed(session, photo_bgra, channels):
    frame = np.ascontiguousarray(photo_bgra[:, :, :channels])
    out = session.process(frame)
    assert out.shape == frame.shape and out.dtype == np.uint8
    assert face_difference(out, frame) > 1.0
    assert isinstance(session.face_found, bool)


def test_landmarks_of_the_photo_lie_on_its_face(session, photo_bgra):
    points, box = session.landmarks(photo_bgra)
    assert points.shape == (478, 3) and points.dtype == np.float32
    # The nose tip, where MediaPipe's detector puts it in this photo.
    assert np.allclose(points[1, :2], (0.507, 0.577), atol=0.05)
    left, top, right, bottom = box
    assert left == points[:, 0].min() and right == points[:, 0].max()
    assert top < points[:, 1].min() and bottom == points[:, 1].max()


def test_a_frame_without_a_face_has_no_landmarks(session):
    assert session.landmarks(np.zeros((64, 64, 3), np.uint8)) == (None, None)


@pytest.mark.parametrize("frame, error", [
    (np.zeros((8, 8, 3), np.float32), "uint8"),
    (np.zeros((8, 8), np.uint8), "HxWx3"),
    (np.zeros((8, 8, 2), np.uint8), "HxWx3"),
    (np.zeros((8, 8, 5), np.uint8), "HxWx3"),
    (np.zeros((0, 8, 3), np.uint8), "empty"),
    (np.zeros((8, 0, 4), np.uint8), "empty"),
], ids=["float32", "2-d", "2-channel", "5-channel", "no-rows", "no-columns"])
def test_frames_that_are_not_images_raise_value_error(session, frame, error):
    with pytest.raises(ValueError, match=error):
        session.process(frame)
    with pytest.raises(ValueError, match=error):
        session.landmarks(frame)


def test_views_with_any_strides_are_read_as_their_copies(photo_bgra):
    views = {
        "every other column": photo_bgra[:, ::2, :3],
        "channels reversed": photo_bgra[::2, ::2, 2::-1],
        "transposed": photo_bgra[::2, ::2].transpose(1, 0, 2),
    }
    for name, view in views.items():
        assert not view.flags.c_contiguous, name
        # Fresh sessions, so that both frames are tracked from nothing.
        from_view = nuvela.Session().process(view, time=0.0)
        from_copy = nuvela.Session().process(np.ascontiguousarray(view), time=0.0)
        assert from_view.shape == view.shape, name
        assert np.array_equal(from_view, from_copy), name


def test_settings_are_attributes_with_their_ranges():
    s = nuvela.Session(smooth=60, avg_lum=-128)
    assert (s.smooth, s.avg_lum, s.whiten, s.lip) == (60, -128, 30, 40)
    s.vline = 0
    s.exposure = -100
    assert (s.vline, s.exposure) == (0, -100)
    with pytest.raises(ValueError, match="smooth takes a whole number from 0 to 100, not 101"):
        s.smooth = 101
    with pytest.raises(TypeError, match="whole number"):
        s.whiten = 1.5
    with pytest.raises(TypeError, match="no setting 'glow'"):
        nuvela.Session(glow=10)
    with pytest.raises(ValueError, match="avg_lum"):
        nuvela.Session(avg_lum=128)
    assert s.smooth == 60


def test_every_face_of_a_group_with_max_faces_and_full_range(photo_bgra):
    # The photo three times side by side: each face about a tenth of the picture's width.
    group = np.ascontiguousarray(np.concatenate([photo_bgra] * 3, axis=1))
    w = photo_bgra.shape[1]

    def faces_changed(out):
        return sum(face_difference(out[:, i * w:(i + 1) * w], group[:, i * w:(i + 1) * w]) > 1.0
                   for i in range(3))

    every = nuvela.Session(smooth=60, whiten=0, max_faces=3, full_range=True)
    assert faces_changed(every.process(group)) == 3
    one = nuvela.Session(smooth=60, whiten=0)
    assert faces_changed(one.process(group)) <= 1
    with pytest.raises(ValueError, match="max_faces must be from 1 to 100, not 0"):
        nuvela.Session(max_faces=0)


def test_two_threads_share_a_session(session):
    errors = []

    def run(height, width):
        frame = np.full((height, width, 3), 128, np.uint8)
        try:
            for _ in range(4):
                if session.process(frame).shape != frame.shape:
                    errors.append("a frame of the other thread")
        except Exception as e:  # reported below, with the thread's frames
            errors.append(repr(e))

    threads = [threading.Thread(target=run, args=size) for size in [(48, 64), (64, 48)]]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_library_log_lines_go_to_logging_not_stderr(caplog, capfd):
    """The library's lines reach the logger "nuvela" (from the bridge's thread), never stderr."""
    with caplog.at_level(logging.DEBUG, logger="nuvela"):
        session = nuvela.Session()
        session.process(np.zeros((64, 64, 4), np.uint8))
        del session
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not any(
                "start graph success" in r.getMessage() for r in caplog.records):
            time.sleep(0.05)
    assert any(r.name == "nuvela" and "start graph success" in r.getMessage()
               for r in caplog.records)
    assert "Nuvela:" not in capfd.readouterr().err
