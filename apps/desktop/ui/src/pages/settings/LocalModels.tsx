// Settings > Transcription: the local speech models, or why there are none on this computer.

import { useEffect, useState } from "react";
import { modelSize, readLocalModels, type LocalModels as LocalModelsState } from "./local-models";

export function LocalModels() {
  const [state, setState] = useState<LocalModelsState | null>(null);
  useEffect(() => {
    let active = true;
    void readLocalModels().then((result) => active && setState(result));
    return () => {
      active = false;
    };
  }, []);
  return (
    <div className="field" aria-labelledby="local-models-heading" role="group">
      <h3 className="subheading" id="local-models-heading">
        Local speech models
      </h3>
      <p className="hint">Models that transcribe on this computer, without sending the audio anywhere.</p>
      {state === null && (
        <p className="muted" role="status">
          Looking for local models…
        </p>
      )}
      {state?.status === "error" && (
        <p className="error-text" role="alert">
          {state.text}
        </p>
      )}
      {state?.status === "unavailable" && (
        <p className="muted" role="status">
          {state.text}
        </p>
      )}
      {state?.status === "listed" && (
        <ul className="local-models">
          {state.models.map((model) => (
            <li key={model.key}>
              <strong>{model.display_name}</strong> {modelSize(model.size_bytes)}
              <p className="hint">{model.description}</p>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
