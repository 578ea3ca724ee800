// The last renders of transcripts by speaker, kept by their request: the session page's transcript and
// the chat's context of the same meeting ask for the same render, which for a long meeting is the
// largest part of the chat's context.

import { transcriptionCommands, type RenderedTranscriptSegment, type RenderTranscriptRequest } from "../bindings";

type Render = (request: RenderTranscriptRequest) => Promise<RenderedTranscriptSegment[]>;

/** `render` with its last `size` answers kept, keyed by the request's JSON; a failure is not kept. */
export function rememberingRender(render: Render, size = 2): Render {
  const kept = new Map<string, Promise<RenderedTranscriptSegment[]>>();
  return (request) => {
    const key = JSON.stringify(request);
    const found = kept.get(key);
    if (found) {
      kept.delete(key);
      kept.set(key, found);
      return found;
    }
    const answer = render(request);
    kept.set(key, answer);
    while (kept.size > size) kept.delete(kept.keys().next().value!);
    answer.catch(() => kept.get(key) === answer && kept.delete(key));
    return answer;
  };
}

/** The back end's render, remembered: the one the window's pages share. */
export const renderTranscriptSegments = rememberingRender((request) => transcriptionCommands.renderTranscriptSegments(request));
