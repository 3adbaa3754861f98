"""Damage: warned about through the warnings module, raised with strict."""

import shutil
import warnings

import pytest

import fcsfilter


def test_a_sound_sheet_warns_nothing(budget, sheets):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for path in (budget, sheets / "values.fcs", sheets / "big.fcs"):
            with fcsfilter.open(path) as sheet:
                for _ in sheet:
                    pass
                assert sheet.damage is None


@pytest.mark.parametrize("on_disk", [False, True])
def test_a_cut_file_warns_once_and_reads_what_is_there(sheets, monkeypatch, on_disk):
    if on_disk:
        monkeypatch.setattr(fcsfilter, "_IN_MEMORY_UP_TO", 0)
    path = sheets / "cut.fcs"
    with pytest.warns(fcsfilter.DamagedSheetWarning) as caught:
        sheet = fcsfilter.open(path)
    message = ("the sheet continues past the end of the file (%d bytes); cells from there on are empty"
               % path.stat().st_size)
    assert [str(w.message) for w in caught] == ["%s: %s" % (path, message)]
    assert caught[0].filename == __file__  # points at the caller's open()
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # reading on repeats nothing
        assert list(sheet) == [
            (None, "Note"),
            ("First", "a note that the file keeps whole"),
            ("Second", "a note th"),
        ]
    assert sheet.damage == message
    sheet.close()
    assert sheet.damage == message  # still known once closed


def test_the_damaged_sample_warns(budget):
    damaged = budget.parent / "damaged.fcs"
    with pytest.warns(fcsfilter.DamagedSheetWarning, match="damaged.fcs: the sheet continues past the end"):
        with fcsfilter.open(damaged) as sheet:
            rows = list(sheet)
    assert rows[3][2] != rows[3][2]  # the bad value reads as NaN
    assert rows[7][5].startswith("from the bank's letter") and len(rows[7][5]) < 100


def test_strict_raises_at_opening(budget):
    damaged = budget.parent / "damaged.fcs"
    with pytest.raises(fcsfilter.DamagedSheetError, match=r"damaged.fcs: the sheet continues past the end of the file \(\d+ bytes\)"):
        fcsfilter.open(damaged, strict=True)
    with pytest.raises(fcsfilter.DamagedSheetError):
        fcsfilter.open(damaged.read_bytes(), strict=True)
    with fcsfilter.open(budget, strict=True) as sheet:
        assert len(list(sheet)) == 11


def test_warnings_made_errors_raise_from_open(budget):
    with warnings.catch_warnings():
        warnings.simplefilter("error", fcsfilter.DamagedSheetWarning)
        with pytest.raises(fcsfilter.DamagedSheetWarning):
            fcsfilter.open(budget.parent / "damaged.fcs")


@pytest.mark.parametrize("strict", [False, True])
def test_a_file_cut_after_opening_is_reported_while_reading(sheets, tmp_path, monkeypatch, strict):
    # Read from disk, the file loses its end between the scan and the rows.
    monkeypatch.setattr(fcsfilter, "_IN_MEMORY_UP_TO", 0)
    path = tmp_path / "big.fcs"
    shutil.copy(sheets / "big.fcs", path)
    with fcsfilter.open(path, strict=strict) as sheet:
        with open(path, "r+b") as f:
            f.truncate(path.stat().st_size // 2)
        rows = sheet.rows()
        if strict:
            with pytest.raises(fcsfilter.DamagedSheetError, match="continues past the end of the file"):
                for _ in rows:
                    pass
        else:
            with pytest.warns(fcsfilter.DamagedSheetWarning) as caught:
                assert len(list(rows)) == 20001  # every row, the lost ones empty or not finite
            assert len(caught) == 1
