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
    # As the filter reads the damaged bytes: the checker's fault, then what
    # the read met.
    with pytest.warns(fcsfilter.DamagedSheetWarning) as caught:
        sheet = fcsfilter.open(path, rescue=False)
    message = ("the sheet continues past the end of the file (%d bytes); cells from there on are empty"
               % path.stat().st_size)
    assert len(caught) == 1
    assert str(caught[0].message).startswith("%s: text pool at byte " % path)
    assert str(caught[0].message).endswith("; " + message)
    assert caught[0].filename == __file__  # points at the caller's open()
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # reading on repeats nothing
        assert list(sheet) == [
            (None, "Note"),
            ("First", "a note that the file keeps whole"),
            ("Second", "a note th"),
        ]
    damage = sheet.damage
    assert damage.endswith(message)
    sheet.close()
    assert sheet.damage == damage  # still known once closed


@pytest.mark.parametrize("rescue", [True, False])
def test_the_damaged_sample_warns(budget, rescue):
    damaged = budget.parent / "damaged.fcs"
    with pytest.warns(fcsfilter.DamagedSheetWarning, match="damaged.fcs: text pool at byte 1931: the file ends"):
        with fcsfilter.open(damaged, rescue=rescue) as sheet:
            rows = list(sheet)
    assert rows[3][2] != rows[3][2]  # the bad value reads as NaN
    if rescue:
        assert rows[7][5] is None  # the cut text is left out, not shown in part
        assert "row 7 of C5 left out" in sheet.damage
    else:
        assert rows[7][5].startswith("from the bank's letter") and len(rows[7][5]) < 100


def test_strict_raises_at_opening(budget):
    damaged = budget.parent / "damaged.fcs"
    with pytest.raises(fcsfilter.DamagedSheetError, match=r"damaged.fcs: text pool at byte 1931: the file ends at byte 1931"):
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


def _flipped_budget(budget):
    data = bytearray(budget.read_bytes())
    data[516] ^= 1  # a framing byte: the filter's walk gives an empty sheet
    return bytes(data)


def test_check_returns_the_record_of_fcsview(budget, tmp_path):
    assert fcsfilter.check(budget)["status"] == "ok"
    assert fcsfilter.check(budget)["faults"] == []
    record = fcsfilter.check(_flipped_budget(budget))
    assert record["file"] == "<bytes>"
    assert record["status"] == "damaged"
    assert record["cellsAffected"] == 1
    [fault] = record["faults"]
    assert (fault["kind"], fault["part"], fault["offset"], fault["column"]) == (
        "label-length", "column records", 516, None)
    assert fault["lost"]["boxes"] == [{"rows": (0, 0), "columns": (0, 0)}]
    assert record["summary"].endswith("; 1 fault, 1 cell affected")
    path = tmp_path / "BUDGET.SS"
    path.write_bytes(_flipped_budget(budget))
    with open(path, "rb") as f:
        assert fcsfilter.check(f)["faults"] == record["faults"]
    assert fcsfilter.check(path)["faults"] == record["faults"]
    assert fcsfilter.check(b"not a sheet")["status"] == "not-a-sheet"
    with pytest.raises(FileNotFoundError):
        fcsfilter.check(tmp_path / "missing.SS")


def test_a_flipped_framing_byte_is_rescued_or_read_as_it_is(budget):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        whole = list(fcsfilter.open(budget))
    data = _flipped_budget(budget)
    with pytest.warns(fcsfilter.DamagedSheetWarning, match="rebuilt of the file's sound parts"):
        assert list(fcsfilter.open(data)) == whole
    with pytest.warns(fcsfilter.DamagedSheetWarning, match="may be shown empty or wrong"):
        assert list(fcsfilter.open(data, rescue=False)) != whole
    with pytest.raises(fcsfilter.DamagedSheetError, match="column records at byte 516"):
        fcsfilter.open(data, strict=True)
