#pragma once
// Classifications of single Word paragraphs, kept in the document and shown as small
// labels in the page margin. Everything here works on Word's object model late bound;
// the routines run on Word's UI thread only and only while paragraph marking is
// switched on (the callers test that).
//
// What a document carries, written and read exactly so (other installations and later
// versions read the same names):
//   paragraph mark  bookmark "SVParaMark_<n>", collapsed at the paragraph's first
//                   position; a document variable of the same name holding the marking
//                   JSON exactly as applied; while labels are shown a floating text box
//                   "SVParaMarkShape_<n>" anchored to the paragraph.
//   row mark        bookmark "SVRowMark_<n>" at the row's first position and a text box
//                   "SVRowMarkShape_<n>" anchored right after the table; no variable:
//                   the row shows the aggregate of its cells' paragraph marks.
//   id counters     variables "SVParaMarkNextId" and "SVRowMarkNextId", the last id
//                   handed out as decimal text. Ids are never reused in a document.
//   version 1       content controls titled "SorvaneParaMark": only found and removed.
//
// A paragraph is marked when a bookmark beginning "SVParaMark_" starts exactly at its
// Range.Start. Prefix tests are case-sensitive.
//
// Failures go to the log hook and the trace routine; the routines raise only where
// their comment says so.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/WholeMarking.h"
#include "platform/com/Automation.h"

namespace sorvane {

using TOleObject = com::TComPtr<com::IDispatch>;

enum TParaMarkReleaseDisplay { prdNone = 0, prdGeneric = 1, prdActual = 2 };

using TParaMarkLogProc = std::function<void(const std::string& text)>;

// ---- unit variables (one set per process) ----

// Labels are drawn (the settings set it).
extern bool ParaMarkShowLabel;
// The release suffix of labels (the settings set it).
extern TParaMarkReleaseDisplay ParaMarkReleaseDisplay;
// The default paragraph marking of the watched document.
extern std::string ParaMarkDocDefault;
// The level of a marking for row aggregates; the Word host sets both hooks while it
// exists.
extern TClassLevelFunc ParaMarkLevelFunc;
extern TParaMarkLogProc ParaMarkLogProc;

// ---- names and texts ----

// "(" + class + suffix + ")": with release codes "-REL" (prdGeneric), "-" and the codes
// joined by "," (prdActual), nothing (prdNone). '' when labels are not shown. Raises the
// strict parser's error for a marking that is no JSON object.
std::string ParaMarkLabelText(const std::string& markingJSON);
// "SVParaMarkShape_" / "SVRowMarkShape_" + the bookmark name after its prefix; '' when
// the name lacks the prefix.
std::string ParaMarkShapeName(const std::string& name);
std::string RowMarkShapeName(const std::string& name);
// Calls ParaMarkLogProc when it is assigned.
void ParaMarkLog(const std::string& text);

// ---- reading marks ----

// The range (Start, Start + 1) of a paragraph or range; the range itself when it is
// collapsed. Raises Word's errors.
TOleObject ParagraphStartRange(com::IDispatch* paragraphOrRange);
// Document.Bookmarks(name).Range.Start equals the paragraph's Range.Start; false on any
// failure.
bool BookmarkTrulyAtParagraphStart(const std::string& name, com::IDispatch* paragraph);
// The first paragraph bookmark of the paragraph's start range that truly starts it; ''
// when none. Raises Word's errors.
std::string FindParaMarkBookmark(com::IDispatch* paragraph);
// Every paragraph bookmark truly at the paragraph's start: those of its whole range,
// then those of its start range, each name once (case ignored). Raises Word's errors.
std::vector<std::string> ParaMarkBookmarksAt(com::IDispatch* paragraph);
// Variables(name).Value; '' for an empty name or on any failure.
std::string GetDocVariable(com::IDispatch* document, const std::string& name);
// The marking JSON of a paragraph; '' when unmarked. Raises Word's errors.
std::string ReadParagraphMarking(com::IDispatch* paragraph);

// The next id, stored back into the counter variable (added when it cannot be set).
// The counter is read as a non-negative decimal; anything else, or a counter whose
// successor would overflow, counts as 0 (a missing one too). Ids whose bookmark (and,
// for paragraphs, whose variable) already exists are passed over, so a mark left by an
// older counter is never taken over. Raises when the counter cannot be written.
std::int64_t NextParaMarkId(com::IDispatch* document);
std::int64_t NextRowMarkId(com::IDispatch* document);

// ---- removing marks ----

// Deletes the first shape named exactly name, scanning from the last one down.
void DeleteShapeByName(com::IDispatch* document, const std::string& name);
// Shape (for a paragraph name), bookmark, variable; each failure is traced and the next
// step still runs. Nothing for ''.
void RemoveMarkByBookmarkName(com::IDispatch* document, const std::string& name);
// Shape and bookmark of a row mark, likewise.
void RemoveRowMarkByBookmarkName(com::IDispatch* document, const std::string& name);
// Every mark of ParaMarkBookmarksAt.
void RemoveParagraphMarks(com::IDispatch* paragraph);

// ---- tables ----

// The paragraph lies in a table: its first table and the row of its first cell. False
// (and no table) on any failure.
bool ParagraphTableRow(com::IDispatch* paragraph, TOleObject& table, std::int32_t& rowIndex);
// The row bookmark starting exactly at the row range's Start; ''.
std::string FindRowMarkBookmark(com::IDispatch* rowRange);
// The aggregate of the row's paragraph marks ({"class":..., "rel":[...]}); '' when none
// is marked.
std::string RowMarkingJSON(com::IDispatch* row);
// Brings a row's bookmark and label in line with its paragraphs. Raises Word's errors.
void UpdateRowMark(com::IDispatch* table, std::int32_t rowIndex);

// ---- labels ----

// Creates, moves or deletes one label. rowRange is the row a row label stands for
// (nullptr for a paragraph label, which then follows its paragraph). A vertical
// position that cannot be read, or lies above the page, changes nothing. Screen updating
// is off while the shape changes and is restored however the routine ends. Raises
// ParaMarkLabelText's error and Word's errors outside the steps that fall back.
void UpdateMarkShape(com::IDispatch* range, const std::string& shapeName,
                     const std::string& markingJSON, com::IDispatch* rowRange);

// ---- paragraph commands ----

// Marks the paragraph (its bookmark kept when it has exactly one, else a new one) and
// draws its label, or its row's. False after a logged failure; what was written stays.
bool ApplyParagraphMarking(com::IDispatch* paragraph, const std::string& markingJSON);
// Removes the paragraph's marks and updates its row. False after a logged failure.
bool ClearParagraphMarking(com::IDispatch* paragraph);
// The paragraph holds more than blanks and control characters before its mark.
bool ParagraphHasText(com::IDispatch* paragraph);
// Yellow highlight on; off only where it reads back yellow (other colours and mixed
// highlighting stay). Paragraphs of one character or less are left alone.
void SetParagraphHighlight(com::IDispatch* paragraph, bool on);

// ---- clean-ups (page 0 or less: the whole document); each returns what it deleted ----

// Labels whose bookmark is gone or no longer starts a paragraph (row: lies in no
// table), with that bookmark and variable.
std::int32_t RemoveOrphanedMarkShapes(com::IDispatch* document, std::int32_t page);
// Version-1 content controls with their text.
std::int32_t RemoveObsoleteV1ParaMarkControls(com::IDispatch* document, std::int32_t page);
// Every label but the one with the highest index of each name (case ignored).
std::int32_t RemoveDuplicateMarkShapes(com::IDispatch* document);
// The range of page n; the document's end for the last page; Range(0, 0) and a log
// line when Word cannot go to the page.
TOleObject GetPageRange(com::IDispatch* document, std::int32_t page);

}  // namespace sorvane
