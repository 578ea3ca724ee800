// The recording's player: Play/Pause, a position slider and the time played of the length, drawn by the
// page around an <audio> element without the engine's own controls. WebKitGTK's controls show a
// spinner and "--:--" in place of the slider and the time for as long as the element reports neither
// "enough data" nor a finished load, which a blob source never does there: in the desktop window the
// user saw a recording that never seemed to load or move, though it played.

import { useEffect, useRef, useState } from "react";
import { formatDuration } from "../../vault/recording";

/** "0:07 / 5:43"; the length is left out until it is known. */
export function playerClock(seconds: number, length: number | null): string {
  const played = formatDuration(Math.max(0, seconds) * 1000);
  return length === null ? played : `${played} / ${formatDuration(length * 1000)}`;
}

/** The element's length in seconds, or null while it is unknown (NaN) or unbounded. */
const knownLength = (audio: HTMLAudioElement) => (Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : null);

/** `fallbackLength`: the length the back end read from the file (seconds), shown until the element
 * knows its own. */
export function RecordingPlayer({ src, fallbackLength }: { src: string; fallbackLength: number | null }) {
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [ownLength, setLength] = useState<number | null>(null);
  const length = ownLength ?? fallbackLength;
  const [failed, setFailed] = useState(false);
  // Nothing is read before the first Play. In WebKitGTK a player that is loading holds a media pipeline
  // whose reading thread waits on the page's main thread, and a page reloaded or left at that moment
  // stopped there for good (the window no longer drew or answered); the length shown until Play is the
  // one the back end read. Play then reads as "metadata" does, never as "auto": with "auto" WebKit
  // buffers the whole source into a file, reading its ranges out of order, and once an MP3's tags at
  // the end are read it may ask a blob for the bytes past its end, which fails the player.
  const [preload, setPreload] = useState<"none" | "metadata">("none");

  useEffect(() => {
    setPlaying(false);
    setTime(0);
    setLength(null);
    setFailed(false);
    setPreload("none");
  }, [src]);

  const toggle = () => {
    const element = audio.current;
    if (!element) return;
    if (!element.paused) return element.pause();
    if (element.preload === "none") {
      element.preload = "metadata";
      setPreload("metadata");
    }
    // A refused play() also fires the element's "error" or "pause", which the state follows.
    void element.play().catch(() => undefined);
  };

  return (
    <div className="recording-controls" role="group" aria-label="Recording player">
      <audio
        ref={audio}
        className="recording-player"
        preload={preload}
        src={src}
        onLoadedMetadata={(event) => setLength(knownLength(event.currentTarget))}
        onDurationChange={(event) => setLength(knownLength(event.currentTarget))}
        onTimeUpdate={(event) => {
          setTime(event.currentTarget.currentTime);
          // Read again as it plays, in case the element came to know it without a "durationchange".
          setLength(knownLength(event.currentTarget));
        }}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => setPlaying(false)}
        onError={() => {
          setFailed(true);
          setPlaying(false);
        }}
      />
      <button type="button" className="button subtle recording-play" onClick={toggle} disabled={failed}>
        {playing ? "Pause" : "Play"}
      </button>
      <input
        type="range"
        className="recording-position"
        aria-label="Position in the recording"
        min={0}
        max={length ?? 0}
        step="any"
        value={Math.min(time, length ?? 0)}
        disabled={length === null || failed}
        onChange={(event) => {
          if (audio.current) audio.current.currentTime = Number(event.currentTarget.value);
          setTime(Number(event.currentTarget.value));
        }}
      />
      <span className="recording-clock" aria-label="Time played">
        {playerClock(time, length)}
      </span>
      {failed && (
        <span className="error-text" role="alert">
          The recording could not be played.
        </span>
      )}
    </div>
  );
}
