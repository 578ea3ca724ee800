// The "transcription-event" events a page receives, recorded in the page and read per session.

export async function recordTranscriptionEvents(page) {
  await page.evaluate(async () => {
    const bridge = await import("/assets/bridge.js");
    window.transcriptionEvents = [];
    bridge.listen("plugin:transcription:transcription-event", (event) => window.transcriptionEvents.push(event.payload));
  });
}

export async function eventsOf(page, sessionId) {
  const events = await page.evaluate(() => window.transcriptionEvents);
  return events.filter((event) => event.session_id === sessionId);
}
