// The functions the table descriptor (Tables.h) names for each table: the
// tables' own validity rules (RowRules.cpp) and how the row writer stores
// their rows (RowWriter.cpp). Only the descriptor and those two files include
// this header; everyone else reaches these through the descriptor.
#pragma once

#include "core/model/Tables.h"

namespace vx {

// --- Rules: whether a row may stand under its key (rowValid checks the key first)

bool trackRule(Document* doc, u32 key, const u8* row, const char** why);
bool voiceRule(Document* doc, u32 key, const u8* row, const char** why);
bool contentRule(Document* doc, u32 key, const u8* row, const char** why);
bool instanceRule(Document* doc, u32 key, const u8* row, const char** why);
bool tempoRule(Document* doc, u32 key, const u8* row, const char** why);
bool meterRule(Document* doc, u32 key, const u8* row, const char** why);
bool mediaLaneRule(Document* doc, u32 key, const u8* row, const char** why);
bool syncPinRule(Document* doc, u32 key, const u8* row, const char** why);
bool automationLaneRule(Document* doc, u32 key, const u8* row, const char** why);
bool markerRule(Document* doc, u32 key, const u8* row, const char** why);
bool autoContentRule(Document* doc, u32 key, const u8* row, const char** why);
bool autoInstanceRule(Document* doc, u32 key, const u8* row, const char** why);
bool keyEventRule(Document* doc, u32 key, const u8* row, const char** why);
bool patchNodeRule(Document* doc, u32 key, const u8* row, const char** why);
bool patchWireRule(Document* doc, u32 key, const u8* row, const char** why);
bool busRule(Document* doc, u32 key, const u8* row, const char** why);
bool sendRule(Document* doc, u32 key, const u8* row, const char** why);
bool scoreStyleRule(Document* doc, u32 key, const u8* row, const char** why);
bool presentationRule(Document* doc, u32 key, const u8* row, const char** why);
bool playlistRule(Document* doc, u32 key, const u8* row, const char** why);
bool playlistStepRule(Document* doc, u32 key, const u8* row, const char** why);
bool takeRule(Document* doc, u32 key, const u8* row, const char** why);
bool songInfoRule(Document* doc, u32 key, const u8* row, const char** why);
bool smartPartRule(Document* doc, u32 key, const u8* row, const char** why);
bool rhythmCellRule(Document* doc, u32 key, const u8* row, const char** why);
bool slurRule(Document* doc, u32 key, const u8* row, const char** why);
bool clefRowRule(Document* doc, u32 key, const u8* row, const char** why);
bool readBarRule(Document* doc, u32 key, const u8* row, const char** why);
bool ignoreZoneRule(Document* doc, u32 key, const u8* row, const char** why);
bool masterRule(Document* doc, u32 key, const u8* row, const char** why);
bool layerRule(Document* doc, u32 key, const u8* row, const char** why);

// --- Storing: the tables whose writes do more than keep plain rows in order ---

void storeTrack(Document& doc, const RowWrite& w);
void storeContent(Document& doc, const RowWrite& w);
void storeTempo(Document& doc, const RowWrite& w);
void storeMeter(Document& doc, const RowWrite& w);
void storeMediaLane(Document& doc, const RowWrite& w);
void storeAutomationLane(Document& doc, const RowWrite& w);
void storeMarker(Document& doc, const RowWrite& w);
void storeAutoContent(Document& doc, const RowWrite& w);
void storeAutoInstance(Document& doc, const RowWrite& w);
void storeKeyEvent(Document& doc, const RowWrite& w);
void storePatchNode(Document& doc, const RowWrite& w);
void storePatchWire(Document& doc, const RowWrite& w);
void storePlaylist(Document& doc, const RowWrite& w);
void storeSlur(Document& doc, const RowWrite& w);

// --- What the store functions rely on --------------------------------------------

// A content keeps its track while it has notes, and goes only without notes
// and chord symbols.
bool contentWritable(const Document& doc, u32 index, u32 key, const u8* row);
// The first tempo or meter event (key 0) is never deleted.
bool mapRowWritable(const Document& doc, u32 index, u32 key, const u8* row);
// Whether a lane shows a picture is settled when it is added.
bool mediaLaneWritable(const Document& doc, u32 index, u32 key, const u8* row);
// A lane keeps its track and target, and goes only without contents.
bool automationLaneWritable(const Document& doc, u32 index, u32 key, const u8* row);
// An automation content keeps its lane, and goes only without points.
bool autoContentWritable(const Document& doc, u32 index, u32 key, const u8* row);

}  // namespace vx
