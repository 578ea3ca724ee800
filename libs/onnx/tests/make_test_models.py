#!/usr/bin/python3
"""Writes the small ONNX graphs the tests run (python3-onnx): each has the input and output names, types
and ranks of the model it stands in for, and a body simple enough that a test can predict its output.

Usage: make_test_models.py <folder>
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17


def save(folder, name, nodes, inputs, outputs, initializers=(), graph_name="main_graph"):
    graph = helper.make_graph(nodes, graph_name, inputs, outputs, initializer=list(initializers))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="brevanto-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, name))


def f32(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def i64(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.INT64, shape)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def embedding_weights():
    """[80, 256]: output j is bin (j % 80) plus j / 1000 times bin 0."""
    w = np.zeros((80, 256), dtype=np.float32)
    for j in range(256):
        w[j % 80, j] = 1.0
        w[0, j] += j / 1000.0
    return w


def main(folder):
    os.makedirs(folder, exist_ok=True)

    # y = 2x (float, any rank 1), n = float(k) + 0.5 from an int64 scalar: inputs by position and by
    # name, both element types, two outputs.
    save(folder, "pair.onnx",
         [helper.make_node("Mul", ["x", "two"], ["y"]),
          helper.make_node("Cast", ["k"], ["kf"], to=TensorProto.FLOAT),
          helper.make_node("Add", ["kf", "half"], ["n"])],
         [f32("x", ["N"]), i64("k", [])], [f32("y", ["N"]), f32("n", [])],
         [const("two", np.float32(2.0)), const("half", np.float32(0.5))])

    # An output of 64-bit integers, which a float read must refuse.
    save(folder, "int_output.onnx",
         [helper.make_node("Cast", ["x"], ["y"], to=TensorProto.INT64)], [f32("x", ["N"])], [i64("y", ["N"])])

    # Speaker embedding: "feats" [B, T, 80] -> "embs" [B, 256], each bin's maximum over the frames through
    # fixed weights.
    w = const("w", embedding_weights())
    pooled = helper.make_node("ReduceMax", ["feats"], ["pooled"], axes=[1], keepdims=0)
    save(folder, "embedding.onnx", [pooled, helper.make_node("MatMul", ["pooled", "w"], ["embs"])],
         [f32("feats", ["B", "T", 80])], [f32("embs", ["B", 256])], [w])
    # ... whose output is log(0) = -inf.
    save(folder, "embedding_nonfinite.onnx",
         [pooled, helper.make_node("MatMul", ["pooled", "w"], ["m"]), helper.make_node("Mul", ["m", "zero"], ["z"]),
          helper.make_node("Log", ["z"], ["embs"])],
         [f32("feats", ["B", "T", 80])], [f32("embs", ["B", 256])], [w, const("zero", np.float32(0.0))])
    # ... whose output has another name.
    save(folder, "embedding_renamed.onnx", [pooled, helper.make_node("MatMul", ["pooled", "w"], ["vector"])],
         [f32("feats", ["B", "T", 80])], [f32("vector", ["B", 256])], [w])
    # ... with 255 values instead of 256.
    save(folder, "embedding_short.onnx",
         [pooled, helper.make_node("MatMul", ["pooled", "w255"], ["embs"])],
         [f32("feats", ["B", "T", 80])], [f32("embs", ["B", 255])], [const("w255", embedding_weights()[:, :255])])

    # Speaker segmentation: "input_values" [B, 1, N] -> "logits" [B, 589, 7]. Frame k reads samples
    # 721 + 270 k .. 990 + 270 k: silence (class 0) below an energy of 1, else slot 0 alone (class 1) for
    # a low tone and slot 1 alone (class 2) for a high one, told apart by the energy of the first
    # difference against the energy of the signal.
    seg = [
        helper.make_node("Slice", ["input_values", "seg_start", "seg_end", "seg_axis"], ["cut"]),
        helper.make_node("Reshape", ["cut", "seg_shape"], ["frames"]),
        helper.make_node("Mul", ["frames", "frames"], ["sq"]),
        helper.make_node("ReduceSum", ["sq", "one_axis"], ["energy"], keepdims=1),
        helper.make_node("Slice", ["frames", "d_from1", "d_to1", "one_axis"], ["later"]),
        helper.make_node("Slice", ["frames", "d_from0", "d_to0", "one_axis"], ["earlier"]),
        helper.make_node("Sub", ["later", "earlier"], ["diff"]),
        helper.make_node("Mul", ["diff", "diff"], ["dsq"]),
        helper.make_node("ReduceSum", ["dsq", "one_axis"], ["high"], keepdims=1),
        helper.make_node("Mul", ["energy", "split"], ["bar"]),
        helper.make_node("Sub", ["bar", "high"], ["low_score"]),
        helper.make_node("Sub", ["high", "bar"], ["high_score"]),
        helper.make_node("Sub", ["unit", "energy"], ["silence_score"]),
        helper.make_node("Mul", ["energy", "zero"], ["zeros"]),
        helper.make_node("Add", ["zeros", "floor"], ["never"]),
        helper.make_node("Concat", ["silence_score", "low_score", "high_score", "never", "never", "never", "never"],
                         ["classes"], axis=1),
        helper.make_node("Unsqueeze", ["classes", "batch_axis"], ["logits"]),
    ]
    save(folder, "segmentation_bands.onnx", seg, [f32("input_values", ["B", "C", "N"])],
         [f32("logits", ["B", "F", 7])],
         [const("seg_start", np.array([721], np.int64)), const("seg_end", np.array([721 + 589 * 270], np.int64)),
          const("seg_axis", np.array([2], np.int64)), const("seg_shape", np.array([589, 270], np.int64)),
          const("one_axis", np.array([1], np.int64)), const("d_from1", np.array([1], np.int64)),
          const("d_to1", np.array([270], np.int64)), const("d_from0", np.array([0], np.int64)),
          const("d_to0", np.array([269], np.int64)), const("split", np.float32(0.3)),
          const("unit", np.float32(1.0)), const("zero", np.float32(0.0)), const("floor", np.float32(-100.0)),
          const("batch_axis", np.array([0], np.int64))])

    # Speaker embedding for the diarization tests: the mean of the kept frames' low bins (0-19) minus
    # that of the high bins (50-79) along the first direction, the opposite along the second.
    bands = np.zeros((80, 256), dtype=np.float32)
    bands[:20, 0], bands[50:, 0] = 1 / 20, -1 / 30
    bands[:, 1] = -bands[:, 0]
    save(folder, "embedding_bands.onnx",
         [helper.make_node("ReduceMean", ["feats"], ["pooled"], axes=[1], keepdims=0),
          helper.make_node("MatMul", ["pooled", "bands"], ["embs"])],
         [f32("feats", ["B", "T", 80])], [f32("embs", ["B", 256])], [const("bands", bands)])

    # Echo-cancellation stages with the stages' input names (graph order: signal, state, reference).
    # Stage 1: a mask of ones; stage 2: a quarter of its block, so that four overlapping blocks give
    # the microphone back 384 samples late. Both count their state up by one.
    def stage(name, inputs, bins, block_name="Identity", state_shape=(1, 2, 128, 2), gain=None):
        signal, state, reference = inputs
        nodes = [helper.make_node("Add", [state, "one"], ["next"])]
        if gain is None:
            nodes.append(helper.make_node("Mul", [signal, "zero"], ["z"]))
            nodes.append(helper.make_node("Add", ["z", "one"], ["block"]))
        else:
            nodes.append(helper.make_node("Mul", [signal, "gain"], ["block"]))
        nodes.append(helper.make_node("Mul", [reference, "zero"], ["unused"]))
        nodes.append(helper.make_node("Add", ["block", "unused"], [block_name]))
        if tuple(state_shape) == (1, 2, 128, 2):
            nodes.append(helper.make_node("Identity", ["next"], ["Identity_1"]))
        else:
            nodes.append(helper.make_node("Slice", ["next", "s0", "s1", "s3"], ["Identity_1"]))
        save(folder, name, nodes,
             [f32(signal, [1, 1, bins]), f32(state, [1, 2, 128, 2]), f32(reference, [1, 1, bins])],
             [f32(block_name, [1, 1, bins]), f32("Identity_1", list(state_shape))],
             [const("one", np.float32(1.0)), const("zero", np.float32(0.0)), const("gain", np.float32(gain or 0)),
              const("s0", np.array([0], np.int64)), const("s1", np.array([1], np.int64)),
              const("s3", np.array([3], np.int64))], graph_name="tf2onnx")

    stage("aec-stage1.onnx", ("input_3", "input_5", "input_4"), 257)
    stage("aec-stage2.onnx", ("input_6", "input_8", "input_7"), 512, gain=0.25)
    # The models the executable brevanto-synthetic-models carries, under the names the build embeds.
    synthetic = os.path.join(folder, "synthetic")
    os.makedirs(synthetic, exist_ok=True)
    for source, target in (("segmentation_bands.onnx", "segmentation.onnx"), ("embedding_bands.onnx", "embedding.onnx"),
                           ("aec-stage1.onnx", "aec-stage1.onnx"), ("aec-stage2.onnx", "aec-stage2.onnx")):
        with open(os.path.join(folder, source), "rb") as src, open(os.path.join(synthetic, target), "wb") as dst:
            dst.write(src.read())
    stage("aec-stage1-renamed.onnx", ("input_3", "input_5", "input_4"), 257, block_name="Mask")
    stage("aec-stage1-bad-state.onnx", ("input_3", "input_5", "input_4"), 257, state_shape=(1, 2, 128, 1))


if __name__ == "__main__":
    main(sys.argv[1])
